#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "config/files.h"
#include "i18n/i18n.h"

namespace config::detail {
namespace {

base::Error sysError(std::string_view call, const std::filesystem::path& path, int err) {
  return base::Error::FromSyscall(std::string(call) + " " + path.string(), err);
}

int openRetry(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Closes the descriptor on every path out.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now and reports the error (a delayed write error shows here).
  int Close() {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

base::Result<std::string> ReadFile(const std::filesystem::path& path) {
  Fd fd(openRetry(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return base::Fail(sysError("open", path, errno));
  std::string text;
  char chunk[16384];
  for (;;) {
    ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::Fail(sysError("read", path, errno));
    if (n == 0) break;
    if (text.size() + static_cast<size_t>(n) > kMaxFileSize) {
      return base::Fail(i18n::Errf("파일이 너무 큽니다(%d바이트 넘음)", kMaxFileSize));
    }
    text.append(chunk, static_cast<size_t>(n));
  }
  return text;
}

base::Result<void> ReplaceFile(const std::filesystem::path& path, std::string_view data) {
  std::filesystem::path tmp = path;
  tmp += ".tmp";
  // O_NOFOLLOW: a link planted at the temporary name must not redirect the
  // write. The mode is set again on the open file because a temporary file
  // left by an earlier run keeps its old mode through O_CREAT.
  Fd fd(openRetry(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.get() < 0) return base::Fail(sysError("open", tmp, errno));
  auto fail = [&](std::string_view call) {
    int err = errno;
    if (fd.get() >= 0) fd.Close();
    ::unlink(tmp.c_str());
    return base::Fail(sysError(call, tmp, err));
  };
  if (::fchmod(fd.get(), 0600) != 0) return fail("chmod");
  if (!writeAll(fd.get(), data)) return fail("write");
  // Without this sync a power cut after the rename can leave an empty or
  // partly written settings file, and with it a lost group key.
  if (::fsync(fd.get()) != 0) return fail("fsync");
  if (fd.Close() != 0) return fail("close");
  if (std::rename(tmp.c_str(), path.c_str()) != 0) return base::Fail(sysError("rename", tmp, errno));
  // Make the rename itself durable. Some file systems cannot sync a folder;
  // the new file is in place by now, so that is no failure of the save.
  std::filesystem::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  Fd dir_fd(openRetry(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir_fd.get() >= 0) ::fsync(dir_fd.get());
  return {};
}

namespace {

// Random digits for a probe name; uniqueness matters here, not secrecy.
std::string probeDigits() {
  static std::atomic<uint64_t> counter{0};
  uint64_t n = counter.fetch_add(1) + static_cast<uint64_t>(::getpid()) * 1000003u;
  try {
    std::random_device rd;
    n = (static_cast<uint64_t>(rd()) << 32) ^ rd();
  } catch (const std::exception&) {
    // No random device: the counter and process id still differ per try.
  }
  return std::to_string(n % 10'000'000'000u);
}

}  // namespace

bool ProbeWrite(const std::filesystem::path& dir) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::filesystem::path probe = dir / (".kp-write-test-" + probeDigits());
    int fd = openRetry(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
      ::close(fd);
      ::unlink(probe.c_str());
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

void MakeDirs(const std::filesystem::path& dir) {
  std::filesystem::path sofar;
  for (const auto& part : dir) {
    sofar /= part;
    if (part.empty() || sofar == sofar.root_path()) continue;
    if (::mkdir(sofar.c_str(), 0700) != 0 && errno != EEXIST) return;
  }
}

std::filesystem::path UserConfigDir() {
  // A relative XDG path is invalid by the XDG rules and is ignored.
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && xdg[0] == '/') return xdg;
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return std::filesystem::path(home) / ".config";
  return {};
}

}  // namespace config::detail
