#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "base/win_files.h"
#include "base/win_text.h"

namespace base::win {

namespace {

Error lastError(std::string_view call, const std::filesystem::path& path) {
  return Error(std::string(call) + " " + Narrow(path.native()) + ": " + ErrorText(::GetLastError()));
}

// Windows file times count 100-nanosecond steps from 1601.
FILETIME fileTimeOf(int64_t unix_seconds) {
  const uint64_t t = (static_cast<uint64_t>(unix_seconds) + 11644473600ULL) * 10000000ULL;
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(t);
  ft.dwHighDateTime = static_cast<DWORD>(t >> 32);
  return ft;
}

}  // namespace

Result<Fd> CreateNoFollow(const std::filesystem::path& path, bool exclusive) {
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself instead of its target,
  // so a link planted at `path` is seen below and refused; nothing is
  // written through it.
  HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_DELETE,
                           nullptr, exclusive ? CREATE_NEW : OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail(lastError("create", path));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info)) {
    Error e = lastError("stat", path);
    ::CloseHandle(h);
    return Fail(std::move(e));
  }
  if ((info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
    ::CloseHandle(h);
    return Fail(Error("create " + Narrow(path.native()) + ": not a plain file"));
  }
  // Emptied only now that it is known to be a plain file of its own.
  if (!::SetEndOfFile(h)) {
    Error e = lastError("truncate", path);
    ::CloseHandle(h);
    return Fail(std::move(e));
  }
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    ::CloseHandle(h);
    return Fail(Error("create " + Narrow(path.native()) + ": no descriptor left"));
  }
  return Fd(fd);
}

bool IsRealDir(const std::filesystem::path& path) {
  const DWORD a = ::GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0 && (a & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

bool Exists(const std::filesystem::path& path) {
  if (::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  const DWORD err = ::GetLastError();
  return err != ERROR_FILE_NOT_FOUND && err != ERROR_PATH_NOT_FOUND;
}

Result<void> MakeRealDir(const std::filesystem::path& path) {
  if (::CreateDirectoryW(path.c_str(), nullptr)) return {};
  if (::GetLastError() == ERROR_ALREADY_EXISTS && IsRealDir(path)) return {};
  if (::GetLastError() == ERROR_ALREADY_EXISTS) {
    return Fail(Error("mkdir " + Narrow(path.native()) + ": not a folder"));
  }
  return Fail(lastError("mkdir", path));
}

void SetTimes(int fd, int64_t unix_seconds) {
  if (unix_seconds <= 0 || fd < 0) return;
  HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  if (h == INVALID_HANDLE_VALUE) return;
  const FILETIME ft = fileTimeOf(unix_seconds);
  ::SetFileTime(h, nullptr, &ft, &ft);
}

void SetTimes(const std::filesystem::path& path, int64_t unix_seconds) {
  if (unix_seconds <= 0) return;
  HANDLE h = ::CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  const FILETIME ft = fileTimeOf(unix_seconds);
  ::SetFileTime(h, nullptr, &ft, &ft);
  ::CloseHandle(h);
}

}  // namespace base::win
