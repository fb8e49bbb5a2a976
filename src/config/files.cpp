// The settings file operations that are the same on every system. The steps
// that differ (the final rename, the file's mode, folders and places) are
// in files_unix.cpp and files_windows.cpp.
#include "config/files.h"

#include <fcntl.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <random>
#include <string>
#include <system_error>

#include "base/fd.h"
#include "base/path_text.h"
#include "base/scope_guard.h"
#include "base/system.h"
#include "base/try.h"
#include "i18n/i18n.h"

namespace config::detail {

base::Error SysError(std::string_view call, const std::filesystem::path& path, int err) {
  return base::Error::FromSyscall(std::string(call) + " " + base::UTF8(path), err);
}

namespace {

// The same failure, now naming the file as well as the call.
base::Error sysError(std::string_view call, const std::filesystem::path& path, const base::Error& err) {
  return SysError(call, path, err.Errno());
}

void removeFile(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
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
    std::error_code ec;
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(at, ec)) || ec) return at;
    std::filesystem::path next = std::filesystem::read_symlink(at, ec);
    if (ec) return base::Fail(SysError("readlink", at, ec.value()));
    at = next.is_absolute() ? next : at.parent_path() / next;
  }
  return base::Fail(SysError("readlink", path, ELOOP));
}

// Random digits for a probe name; uniqueness matters here, not secrecy.
std::string probeDigits() {
  static std::atomic<uint64_t> counter{0};
  uint64_t n = counter.fetch_add(1) + ProcessNumber() * 1000003u;
  try {
    std::random_device rd;
    n = (static_cast<uint64_t>(rd()) << 32) ^ rd();
  } catch (const std::exception&) {
    // No random device: the counter and process id still differ per try.
  }
  return std::to_string(n % 10'000'000'000u);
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
  // write.
  auto opened = base::system::Open(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (!opened) return base::Fail(sysError("open", tmp, opened.error()));
  base::Fd fd = std::move(*opened);
  // Until the rename, a failure leaves no temporary file behind.
  base::ScopeExit remove_tmp([&] {
    fd.Reset();
    removeFile(tmp);
  });
  TRY(KeepPrivate(fd, tmp));
  if (auto r = base::system::WriteAll(fd.Get(), data); !r) return base::Fail(sysError("write", tmp, r.error()));
  // Without this sync a power cut after the rename can leave an empty or
  // partly written settings file, and with it a lost group key.
  if (auto r = base::system::Fsync(fd.Get()); !r) return base::Fail(sysError("fsync", tmp, r.error()));
  if (auto r = fd.Close(); !r) return base::Fail(sysError("close", tmp, r.error()));
  remove_tmp.Cancel();
  return MoveIntoPlace(tmp, path);
}

bool ProbeWrite(const std::filesystem::path& dir) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::filesystem::path probe = dir / (".kp-write-test-" + probeDigits());
    auto fd = base::system::Open(probe, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd) {
      fd->Reset();
      removeFile(probe);
      return true;
    }
    if (fd.error().Errno() != EEXIST) return false;
  }
  return false;
}

}  // namespace config::detail
