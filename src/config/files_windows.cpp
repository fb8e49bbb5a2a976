// The steps of the settings files that differ on Windows. Files are written
// through the C library's descriptors as on the other systems; the rename
// that replaces the settings file is MoveFileExW, because the C library's
// rename refuses to replace an existing file there.
#include <windows.h>

#include <cerrno>
#include <cstdlib>

#include "base/path_text.h"
#include "config/files.h"

namespace config::detail {
namespace {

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

}  // namespace

base::Result<void> KeepPrivate(const base::Fd&, const std::filesystem::path&) {
  // The file inherits the folder's permissions, which are the user's own
  // under the application data folder.
  return {};
}

base::Result<void> MoveIntoPlace(const std::filesystem::path& tmp, const std::filesystem::path& path) {
  // Write-through: the move is on the disk when the call returns, which is
  // what syncing the folder does on the other systems.
  if (!::MoveFileExW(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return base::Fail(SysError("rename", tmp, errnoOf(::GetLastError())));
  }
  return {};
}

uint64_t ProcessNumber() { return static_cast<uint64_t>(::GetCurrentProcessId()); }

base::Result<void> MakeDirs(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return base::Fail(base::Error("mkdir " + base::UTF8(dir) + ": " + ec.message()));
  if (!std::filesystem::is_directory(dir, ec)) return base::Fail(SysError("mkdir", dir, ENOTDIR));
  return {};
}

// The roaming application data folder is always there on Windows: no spare
// place is needed.
base::Result<void> MakePrivateDir(const std::filesystem::path& dir) { return MakeDirs(dir); }
std::filesystem::path SpareDir() { return {}; }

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
