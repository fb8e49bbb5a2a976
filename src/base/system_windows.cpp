// The shared system calls on Windows, through the C library's descriptors.
// Descriptors there are files and pipes only: the calls that need a socket or
// a Linux-only object answer ENOSYS, and the Windows halves of the packages
// use the Windows calls for those instead.
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "base/system.h"
#include "base/try.h"

namespace base::system {
namespace {

std::unexpected<Error> Failed(std::string_view call) { return Fail(Error::FromSyscall(call, errno)); }
std::unexpected<Error> Missing(std::string_view call) { return Fail(Error::FromSyscall(call, ENOSYS)); }

// One call moves at most this much: the C library counts in unsigned int.
constexpr std::size_t kMaxChunk = 1 << 30;

}  // namespace

Result<Fd> Open(const std::filesystem::path& path, int flags, unsigned mode) {
  // Binary, and not inherited by programs started later (the close-on-exec
  // of the POSIX systems).
  const int pmode = (mode & 0200) != 0 ? (_S_IREAD | _S_IWRITE) : _S_IREAD;
  if ((flags & O_NOFOLLOW) != 0) {
    flags &= ~O_NOFOLLOW;
    const DWORD a = ::GetFileAttributesW(path.c_str());
    if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      return Fail(Error::FromSyscall("open", ELOOP));
    }
  }
  const int fd = ::_wopen(path.c_str(), flags | _O_BINARY | _O_NOINHERIT, pmode);
  if (fd < 0) return Failed("open");
  return Fd(fd);
}

Result<PipeEnds> Pipe(int flags) {
  int fds[2];
  if (::_pipe(fds, 65536, _O_BINARY | ((flags & _O_NOINHERIT) != 0 ? _O_NOINHERIT : 0)) != 0) return Failed("pipe");
  return PipeEnds{Fd(fds[0]), Fd(fds[1])};
}

Result<Fd> EventFd(unsigned, int) { return Missing("eventfd"); }

Result<Fd> Socket(int, int, int) { return Missing("socket"); }

Result<int> Poll(pollfd*, std::size_t, int) { return Missing("poll"); }

Result<std::size_t> Read(int fd, std::span<char> buf) {
  for (;;) {
    const int n = ::_read(fd, buf.data(), static_cast<unsigned>(std::min(buf.size(), kMaxChunk)));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return Failed("read");
  }
}

Result<std::size_t> Write(int fd, std::span<const char> data) {
  for (;;) {
    const int n = ::_write(fd, data.data(), static_cast<unsigned>(std::min(data.size(), kMaxChunk)));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return Failed("write");
  }
}

Result<void> WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const std::size_t n = TRY(Write(fd, data));
    if (n == 0) return Fail(Error::FromSyscall("write", EIO));
    data.remove_prefix(n);
  }
  return {};
}

Result<void> SetNonBlocking(int) { return Missing("fcntl"); }

Result<void> Fsync(int fd) {
  if (::_commit(fd) != 0) return Failed("fsync");
  return {};
}

Result<void> Flock(int, int) { return Missing("flock"); }

Result<void> Fchmod(int, unsigned) {
  // Windows files have no POSIX mode bits; the folders' access lists (the
  // user's profile) keep the files private.
  return {};
}

Result<void> Mkdir(const std::filesystem::path& path, unsigned) {
  if (::_wmkdir(path.c_str()) != 0) return Failed("mkdir");
  return {};
}

Result<Fd> OpenAt(int, const std::filesystem::path&, int, unsigned) { return Missing("openat"); }

Result<void> MkdirAt(int, const std::filesystem::path&, unsigned) { return Missing("mkdirat"); }

Result<void> UnlinkAt(int, const std::filesystem::path&, int) { return Missing("unlinkat"); }

Result<std::size_t> Pread(int, std::span<char>, std::int64_t) { return Missing("pread"); }

Result<void> Close(int fd) {
  if (::_close(fd) != 0) return Failed("close");
  return {};
}

Result<struct stat> Stat(const std::filesystem::path&) { return Missing("stat"); }

Result<struct stat> Lstat(const std::filesystem::path&) { return Missing("lstat"); }

Result<struct stat> Fstat(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Failed("fstat");
  return st;
}

Result<void> Chmod(const std::filesystem::path&, unsigned) {
  // As Fchmod: Windows files have no POSIX mode bits.
  return {};
}

Result<void> Unlink(const std::filesystem::path& path) {
  if (::_wunlink(path.c_str()) != 0) return Failed("unlink");
  return {};
}

// The C library's rename refuses an existing target, and Windows has no
// links of this kind: the Windows halves use win_files.h for both.
Result<void> Rename(const std::filesystem::path&, const std::filesystem::path&) { return Missing("rename"); }

Result<void> Link(const std::filesystem::path&, const std::filesystem::path&) { return Missing("link"); }

}  // namespace base::system
