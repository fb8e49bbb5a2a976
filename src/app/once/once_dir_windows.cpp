// The one-time work folder on Windows, in the user's own temporary folder.
#include <windows.h>

#include <cstdint>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "app/once/once_dir.h"
#include "base/win_text.h"

namespace app::once {

std::filesystem::path TempRoot() {
  wchar_t buf[MAX_PATH + 2];
  const DWORD n = ::GetTempPathW(MAX_PATH + 2, buf);
  if (n == 0 || n > MAX_PATH + 1) return std::filesystem::path(L"C:\\Windows\\Temp");
  std::wstring dir(buf, n);
  // The answer ends with a backslash; the folder's own name is wanted.
  while (dir.size() > 3 && (dir.back() == L'\\' || dir.back() == L'/')) dir.pop_back();
  return std::filesystem::path(dir);
}

base::Result<std::filesystem::path> MakeOnceDir() {
  const std::filesystem::path root = TempRoot();
  std::random_device rd;
  DWORD err = ERROR_ALREADY_EXISTS;
  for (int i = 0; i < 100; ++i) {
    const auto digits = std::to_string((static_cast<uint64_t>(rd()) << 32 | rd()) % 10'000'000'000ULL);
    std::filesystem::path dir = root / (std::string(kOnceTempPrefix) + digits);
    // Creation fails on any existing entry, a link included, so the folder
    // is new and ours alone.
    if (::CreateDirectoryW(dir.c_str(), nullptr)) return dir;
    err = ::GetLastError();
    if (err != ERROR_ALREADY_EXISTS) break;
  }
  return base::Fail(base::Error("mkdir: " + base::win::ErrorText(err)));
}

namespace {

// Removes every entry of `dir`, never entering a link or junction (which is
// removed as the link itself). `depth` stops runaway nesting.
void removeContents(const std::filesystem::path& dir, int depth) {
  std::error_code ec;
  std::vector<std::filesystem::path> entries;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    entries.push_back(it->path());
  }
  for (const auto& p : entries) {
    const DWORD a = ::GetFileAttributesW(p.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) continue;
    if ((a & FILE_ATTRIBUTE_READONLY) != 0) ::SetFileAttributesW(p.c_str(), a & ~FILE_ATTRIBUTE_READONLY);
    if ((a & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      ::DeleteFileW(p.c_str());
      continue;
    }
    if ((a & FILE_ATTRIBUTE_REPARSE_POINT) == 0 && depth > 0) removeContents(p, depth - 1);
    ::RemoveDirectoryW(p.c_str());
  }
}

}  // namespace

void RemoveOnceDir(const std::filesystem::path& dir) {
  if (dir.empty()) return;
  // The work folder may be the working folder, which Windows keeps in use.
  ::SetCurrentDirectoryW(TempRoot().c_str());
  const DWORD a = ::GetFileAttributesW(dir.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return;
  if ((a & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    ::DeleteFileW(dir.c_str());
    return;
  }
  // A link or junction in place of the folder: remove only the link.
  if ((a & FILE_ATTRIBUTE_REPARSE_POINT) == 0) removeContents(dir, 256);
  ::RemoveDirectoryW(dir.c_str());
}

}  // namespace app::once
