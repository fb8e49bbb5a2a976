// The update folder on Windows and the file steps of a download. The folder
// lies in the user's local data folder, which only this user (and the
// system's administrators) can reach.
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "base/format.h"
#include "base/path_text.h"
#include "base/try.h"
#include "base/win_files.h"
#include "base/win_text.h"
#include "update/download_files.h"
#include "update/release.h"

namespace update {
namespace {

namespace fs = std::filesystem;

// The environment variable's value as a path; empty when unset or empty.
fs::path envPath(const wchar_t* name) {
  const wchar_t* v = ::_wgetenv(name);
  return v != nullptr ? fs::path(v) : fs::path();
}

fs::path dirPath() {
  fs::path base = envPath(L"LOCALAPPDATA");
  if (base.empty() || !base.is_absolute()) {
    std::error_code ec;
    base = fs::temp_directory_path(ec);
  }
  return base / L"KestrelPass" / L"update";
}

}  // namespace

std::string Dir() { return base::UTF8(dirPath()); }

void Clean() {
  std::error_code ec;
  fs::remove_all(dirPath(), ec);
}

namespace detail {

base::Result<fs::path> MakeUpdateDir() {
  const fs::path dir = dirPath();
  std::error_code ec;
  fs::create_directories(dir.parent_path(), ec);
  if (ec) return base::Fail(base::Errorf("mkdir %s: %s", base::UTF8(dir.parent_path()), ec.message()));
  // A link in place of the folder could send the setup program elsewhere.
  TRY(base::win::MakeRealDir(dir));
  return dir;
}

base::Result<base::Fd> CreatePart(const fs::path& path) { return base::win::CreateNoFollow(path); }

base::Result<void> RenamePart(const fs::path& from, const fs::path& to) {
  if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return base::Fail(base::Errorf("rename %s: %s", base::UTF8(to), base::win::ErrorText(::GetLastError())));
  }
  return {};
}

}  // namespace detail
}  // namespace update
