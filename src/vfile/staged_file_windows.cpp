#include <windows.h>

#include <algorithm>

#include "base/win_text.h"
#include "vfile/staged_file.h"

namespace vfile {
namespace {

base::Error systemError(const char* call, const std::filesystem::path& path) {
  const DWORD code = ::GetLastError();
  std::string text = call;
  if (!path.empty()) text += " " + base::win::Narrow(path.native());
  return base::Error(text + ": " + base::win::ErrorText(code));
}

}  // namespace

base::Result<StagedFile> StagedFile::Open(const std::filesystem::path& path) {
  // The fetch still writes the file and may remove the folder when the set
  // goes: every sharing right is granted, and a link is opened as itself so
  // that it can be refused.
  HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return base::Fail(systemError("open", path));
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileInformationByHandle(h, &info) == 0 ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
    ::CloseHandle(h);
    ::SetLastError(ERROR_CANT_ACCESS_FILE);
    return base::Fail(systemError("open", path));
  }
  StagedFile f;
  f.h_ = reinterpret_cast<intptr_t>(h);
  return f;
}

void StagedFile::Reset() {
  if (h_ == kNone) return;
  ::CloseHandle(reinterpret_cast<HANDLE>(h_));
  h_ = kNone;
}

base::Result<size_t> StagedFile::ReadAt(std::span<char> buf, int64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset) & 0xFFFFFFFFU);
  at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
  // One call reads at most 4 GiB - 1; the caller loops for the rest.
  const DWORD want = static_cast<DWORD>(std::min<size_t>(buf.size(), 0x7FFFFFFF));
  DWORD got = 0;
  if (::ReadFile(reinterpret_cast<HANDLE>(h_), buf.data(), want, &got, &at) == 0) {
    if (::GetLastError() == ERROR_HANDLE_EOF) return size_t{0};
    return base::Fail(systemError("read", {}));
  }
  return static_cast<size_t>(got);
}

}  // namespace vfile
