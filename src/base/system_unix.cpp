#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/system.h"
#include "base/try.h"

namespace base::system {
namespace {

std::unexpected<Error> Failed(std::string_view call) { return Fail(Error::FromSyscall(call, errno)); }

}  // namespace

Result<Fd> Open(const std::filesystem::path& path, int flags, unsigned mode) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags, static_cast<mode_t>(mode));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Failed("open");
  return Fd(fd);
}

Result<PipeEnds> Pipe(int flags) {
  int fds[2];
  if (::pipe2(fds, flags) != 0) return Failed("pipe2");
  return PipeEnds{Fd(fds[0]), Fd(fds[1])};
}

Result<Fd> Socket(int domain, int type, int protocol) {
  const int fd = ::socket(domain, type, protocol);
  if (fd < 0) return Failed("socket");
  return Fd(fd);
}

Result<int> Poll(pollfd* fds, std::size_t count, int timeout_ms) {
  const int n = ::poll(fds, static_cast<nfds_t>(count), timeout_ms);
  if (n < 0) return Failed("poll");
  return n;
}

Result<std::size_t> Read(int fd, std::span<char> buf) {
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return Failed("read");
  }
}

Result<std::size_t> Write(int fd, std::span<const char> data) {
  for (;;) {
    const ssize_t n = ::write(fd, data.data(), data.size());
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

Result<void> SetNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return Failed("fcntl");
  if (::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return Failed("fcntl");
  return {};
}

Result<void> Fsync(int fd) {
  if (::fsync(fd) != 0) return Failed("fsync");
  return {};
}

Result<void> Flock(int fd, int op) {
  while (::flock(fd, op) != 0) {
    if (errno != EINTR) return Failed("flock");
  }
  return {};
}

Result<void> Fchmod(int fd, unsigned mode) {
  if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) return Failed("fchmod");
  return {};
}

Result<void> Mkdir(const std::filesystem::path& path, unsigned mode) {
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0) return Failed("mkdir");
  return {};
}

Result<Fd> OpenAt(int dir, const std::filesystem::path& name, int flags, unsigned mode) {
  int fd;
  do {
    fd = ::openat(dir, name.c_str(), flags, static_cast<mode_t>(mode));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Failed("openat");
  return Fd(fd);
}

Result<void> MkdirAt(int dir, const std::filesystem::path& name, unsigned mode) {
  int r;
  do {
    r = ::mkdirat(dir, name.c_str(), static_cast<mode_t>(mode));
  } while (r != 0 && errno == EINTR);
  if (r != 0) return Failed("mkdirat");
  return {};
}

Result<void> UnlinkAt(int dir, const std::filesystem::path& name, int flags) {
  if (::unlinkat(dir, name.c_str(), flags) != 0) return Failed("unlinkat");
  return {};
}

Result<std::size_t> Pread(int fd, std::span<char> buf, std::int64_t offset) {
  for (;;) {
    const ssize_t n = ::pread(fd, buf.data(), buf.size(), static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return Failed("pread");
  }
}

Result<void> Close(int fd) {
  if (::close(fd) != 0) return Failed("close");
  return {};
}

Result<struct stat> Stat(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Failed("stat");
  return st;
}

Result<struct stat> Lstat(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return Failed("lstat");
  return st;
}

Result<struct stat> Fstat(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Failed("fstat");
  return st;
}

Result<void> Chmod(const std::filesystem::path& path, unsigned mode) {
  if (::chmod(path.c_str(), static_cast<mode_t>(mode)) != 0) return Failed("chmod");
  return {};
}

Result<void> Unlink(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) return Failed("unlink");
  return {};
}

Result<void> Rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return Failed("rename");
  return {};
}

Result<void> Link(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::link(from.c_str(), to.c_str()) != 0) return Failed("link");
  return {};
}

}  // namespace base::system
