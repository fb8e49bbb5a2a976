// File and folder operations of the settings on Windows. Files are written
// through the C library's descriptors as on the other systems; the rename
// that replaces the settings file is MoveFileExW, because the C library's
// rename refuses to replace an existing file there.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>

#include "base/fd.h"
#include "base/scope_guard.h"
#include "base/system.h"
#include "base/try.h"
#include "base/win_text.h"
#include "config/files.h"
#include "i18n/i18n.h"

// <windows.h> names a procedure of its own ReplaceFile (a macro for
// ReplaceFileW); this file defines the package's function of that name.
#undef ReplaceFile

namespace config::detail {
namespace {

base::Error sysError(std::string_view call, const std::filesystem::path& path, int err) {
  return base::Error::FromSyscall(std::string(call) + " " + path.string(), err);
}

base::Error sysError(std::string_view call, const std::filesystem::path& path, const base::Error& err) {
  return sysError(call, path, err.Errno());
}

// A Windows error as the nearest errno, so callers can branch the same way
// on every system.
int errnoOf(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    default:
      return EIO;
  }
}

// Where a save of `path` must land: the file a symbolic link leads to, as on
// the other systems, so that the link stays a link.
base::Result<std::filesystem::path> saveTarget(const std::filesystem::path& path) {
  constexpr int kMaxLinks = 40;
  std::filesystem::path at = path;
  for (int hop = 0; hop < kMaxLinks; ++hop) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(at, ec)) || ec) return at;
    std::filesystem::path next = std::filesystem::read_symlink(at, ec);
    if (ec) return base::Fail(sysError("readlink", at, ec.value()));
    at = next.is_absolute() ? next : at.parent_path() / next;
  }
  return base::Fail(sysError("readlink", path, ELOOP));
}

}  // namespace

base::Result<std::string> ReadFile(const std::filesystem::path& path) {
  auto fd = base::system::Open(path, _O_RDONLY);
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
  const std::filesystem::path path = TRY(saveTarget(link));
  std::filesystem::path tmp = path;
  tmp += ".tmp";
  auto opened = base::system::Open(tmp, _O_WRONLY | _O_CREAT | _O_TRUNC, 0600);
  if (!opened) return base::Fail(sysError("open", tmp, opened.error()));
  base::Fd fd = std::move(*opened);
  // Until the rename, a failure leaves no temporary file behind.
  base::ScopeExit remove_tmp([&] {
    fd.Reset();
    ::DeleteFileW(tmp.c_str());
  });
  if (auto r = base::system::WriteAll(fd.Get(), data); !r) return base::Fail(sysError("write", tmp, r.error()));
  // Without this flush a power cut after the rename can leave an empty or
  // partly written settings file, and with it a lost group key.
  if (auto r = base::system::Fsync(fd.Get()); !r) return base::Fail(sysError("fsync", tmp, r.error()));
  if (auto r = fd.Close(); !r) return base::Fail(sysError("close", tmp, r.error()));
  remove_tmp.Cancel();
  // Write-through: the move is on the disk when the call returns, which is
  // what syncing the folder does on the other systems.
  if (!::MoveFileExW(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return base::Fail(sysError("rename", tmp, errnoOf(::GetLastError())));
  }
  return {};
}

namespace {

// Random digits for a probe name; uniqueness matters here, not secrecy.
std::string probeDigits() {
  static std::atomic<uint64_t> counter{0};
  uint64_t n = counter.fetch_add(1) + static_cast<uint64_t>(::GetCurrentProcessId()) * 1000003u;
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
    auto fd = base::system::Open(probe, _O_WRONLY | _O_CREAT | _O_EXCL, 0600);
    if (fd) {
      fd->Reset();
      ::DeleteFileW(probe.c_str());
      return true;
    }
    if (fd.error().Errno() != EEXIST) return false;
  }
  return false;
}

void MakeDirs(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
}

std::filesystem::path UserConfigDir() {
  // The roaming application data folder, as the system names it for the user.
  const wchar_t* appdata = ::_wgetenv(L"APPDATA");
  if (appdata != nullptr && appdata[0] != L'\0') {
    std::filesystem::path dir(appdata);
    if (dir.is_absolute()) return dir;
  }
  return {};
}

}  // namespace config::detail
