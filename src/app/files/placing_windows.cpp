#include <windows.h>

#include <system_error>

#include "app/files/placing.h"

namespace app::files {

namespace fs = std::filesystem;

namespace {

// Which entry stands at `path` (the link itself, never its target): the
// volume's serial number and the file index, Windows' device and inode.
struct Identity {
  bool ok = false;
  bool dir = false;
  bool link = false;
  uint64_t dev = 0, ino = 0, size = 0;
};

Identity identityOf(const fs::path& path) {
  Identity id;
  HANDLE h = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return id;
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileInformationByHandle(h, &info)) {
    id.ok = true;
    id.dir = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    id.link = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    id.dev = info.dwVolumeSerialNumber;
    id.ino = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    id.size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  }
  ::CloseHandle(h);
  return id;
}

}  // namespace

Placeholder MakePlaceholder(const fs::path& dest, bool dir) {
  Placeholder p{dest, false, 0, 0};
  if (dest.empty()) return p;
  if (dir) {
    if (!::CreateDirectoryW(dest.c_str(), nullptr)) return p;
  } else {
    // CREATE_NEW: only where nothing exists, and never through a link.
    HANDLE h = ::CreateFileW(dest.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return p;
    ::CloseHandle(h);
  }
  const Identity id = identityOf(dest);
  if (!id.ok || id.link || id.dir != dir) return p;
  p.made = true;
  p.dev = id.dev;
  p.ino = id.ino;
  return p;
}

bool StillPlaceholder(const Placeholder& p) {
  if (!p.made || p.path.empty()) return false;
  const Identity id = identityOf(p.path);
  if (!id.ok || id.link || id.dev != p.dev || id.ino != p.ino) return false;
  if (!id.dir) return id.size == 0;
  std::error_code ec;
  const bool empty = fs::is_empty(p.path, ec);
  return !ec && empty;
}

bool MoveOntoPlaceholder(const fs::path& staged, const Placeholder& dest) {
  // A file replaces the empty placeholder file in one move; a folder cannot
  // be moved onto a folder, and the caller then takes the placeholder away.
  return ::MoveFileExW(staged.c_str(), dest.path.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

}  // namespace app::files
