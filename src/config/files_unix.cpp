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

#include "base/fd.h"
#include "base/scope_guard.h"
#include "base/system.h"
#include "base/try.h"
#include "config/files.h"
#include "i18n/i18n.h"

namespace config::detail {
namespace {

base::Error sysError(std::string_view call, const std::filesystem::path& path, int err) {
  return base::Error::FromSyscall(std::string(call) + " " + path.string(), err);
}

// The same failure, now naming the file as well as the call.
base::Error sysError(std::string_view call, const std::filesystem::path& path, const base::Error& err) {
  return sysError(call, path, err.Errno());
}

// Where a save of `path` must land: when `path` is a symbolic link (users
// keep their settings in a folder of their own and link to them), the file
// at the end of its chain of links, whether or not that file exists yet.
// Resolved once per save, so that the temporary file and the rename agree.
base::Result<std::filesystem::path> saveTarget(const std::filesystem::path& path) {
  // As many links as the system itself follows before giving up.
  constexpr int kMaxLinks = 40;
  std::filesystem::path at = path;
  for (int hop = 0; hop < kMaxLinks; ++hop) {
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
    std::error_code ec;
    std::filesystem::path next = std::filesystem::read_symlink(at, ec);
    if (ec) return base::Fail(sysError("readlink", at, ec.value()));
    at = next.is_absolute() ? next : at.parent_path() / next;
  }
  return base::Fail(sysError("readlink", path, ELOOP));
}

}  // namespace

base::Result<std::string> ReadFile(const std::filesystem::path& path) {
  auto fd = base::system::Open(path, O_RDONLY | O_CLOEXEC);
  if (!fd) return base::Fail(sysError("open", path, fd.error()));
  std::string text;
  char chunk[16384];
  for (;;) {
    auto n = base::system::Read(fd->Get(), chunk);
    if (!n) return base::Fail(sysError("read", path, n.error()));
    if (*n == 0) break;
    if (text.size() + *n > kMaxFileSize) {
      return base::Fail(i18n::Errf("파일이 너무 큽니다(%d바이트 넘음)", kMaxFileSize));
    }
    text.append(chunk, *n);
  }
  return text;
}

base::Result<void> ReplaceFile(const std::filesystem::path& link, std::string_view data) {
  // The temporary file goes beside the file that is replaced, so the rename
  // stays within one folder and one file system, and a link stays a link.
  const std::filesystem::path path = TRY(saveTarget(link));
  std::filesystem::path tmp = path;
  tmp += ".tmp";
  // O_NOFOLLOW: a link planted at the temporary name must not redirect the
  // write. The mode is set again on the open file because a temporary file
  // left by an earlier run keeps its old mode through O_CREAT.
  auto opened = base::system::Open(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (!opened) return base::Fail(sysError("open", tmp, opened.error()));
  base::Fd fd = std::move(*opened);
  // Until the rename, a failure leaves no temporary file behind.
  base::ScopeExit remove_tmp([&] {
    fd.Reset();
    ::unlink(tmp.c_str());
  });
  if (auto r = base::system::Fchmod(fd.Get(), 0600); !r) return base::Fail(sysError("chmod", tmp, r.error()));
  if (auto r = base::system::WriteAll(fd.Get(), data); !r) return base::Fail(sysError("write", tmp, r.error()));
  // Without this sync a power cut after the rename can leave an empty or
  // partly written settings file, and with it a lost group key.
  if (auto r = base::system::Fsync(fd.Get()); !r) return base::Fail(sysError("fsync", tmp, r.error()));
  if (auto r = fd.Close(); !r) return base::Fail(sysError("close", tmp, r.error()));
  remove_tmp.Cancel();
  if (std::rename(tmp.c_str(), path.c_str()) != 0) return base::Fail(sysError("rename", tmp, errno));
  // Make the rename itself durable. Some file systems cannot sync a folder;
  // the new file is in place by now, so that is no failure of the save.
  std::filesystem::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  if (auto dir_fd = base::system::Open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    static_cast<void>(base::system::Fsync(dir_fd->Get()));
  }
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
    auto fd = base::system::Open(probe, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd) {
      fd->Reset();
      ::unlink(probe.c_str());
      return true;
    }
    if (fd.error().Errno() != EEXIST) return false;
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
