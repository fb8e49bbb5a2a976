#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "app/install_files.h"

namespace app::install {

namespace {

bool statOf(const std::string& path, struct stat& st) { return !path.empty() && ::stat(path.c_str(), &st) == 0; }

// Writes all of `n` bytes, retrying short writes and interruptions.
bool writeAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

bool Same(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  if (!statOf(a, sa) || !statOf(b, sb)) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool SameDir(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return false;
  char ra[PATH_MAX], rb[PATH_MAX];
  if (::realpath(a.c_str(), ra) == nullptr || ::realpath(b.c_str(), rb) == nullptr) return false;
  return Same(ra, rb);
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return statOf(path, st) && S_ISREG(st.st_mode);
}

base::Result<void> CopyFile(const std::string& src, const std::string& dst, unsigned mode) {
  if (Same(src, dst)) return {};
  int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return base::Fail(base::Error::FromSyscall("open", errno));
  const std::string tmp = dst + ".new";
  int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode));
  if (out < 0) {
    int err = errno;
    ::close(in);
    return base::Fail(base::Error::FromSyscall("open", err));
  }
  auto fail = [&](std::string_view call, int err) -> base::Result<void> {
    ::close(in);
    if (out >= 0) ::close(out);
    ::unlink(tmp.c_str());
    return base::Fail(base::Error::FromSyscall(call, err));
  };
  char buf[65536];
  for (;;) {
    ssize_t r = ::read(in, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return fail("read", errno);
    if (r == 0) break;
    if (!writeAll(out, buf, static_cast<size_t>(r))) return fail("write", errno);
  }
  ::close(in);
  in = -1;
  // A mode given at creation is cut by the umask; the file gets exactly it.
  if (::fchmod(out, static_cast<mode_t>(mode)) != 0) return fail("fchmod", errno);
  int closed = ::close(out);
  out = -1;
  if (closed != 0) return fail("close", errno);
  ::unlink(dst.c_str());
  if (::rename(tmp.c_str(), dst.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return base::Fail(base::Error::FromSyscall("rename", err));
  }
  return {};
}

}  // namespace app::install
