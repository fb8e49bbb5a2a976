// The staging area on Windows. The temporary folder is the user's own
// (%TEMP% under the user's profile), whose permissions keep other users out;
// a folder of the area is checked to be a real folder, never a link or
// junction planted to lead elsewhere.
#include <windows.h>

#include <cstdint>
#include <ctime>
#include <random>
#include <system_error>

#include "app/files/staging.h"
#include "base/format.h"
#include "base/path_text.h"
#include "base/try.h"
#include "base/win_files.h"
#include "base/win_text.h"

namespace app::files {

namespace fs = std::filesystem;

namespace {

fs::path tempFolder() {
  wchar_t buf[MAX_PATH + 2];
  const DWORD n = ::GetTempPathW(MAX_PATH + 2, buf);
  if (n == 0 || n > MAX_PATH + 1) return fs::path(L"C:\\Windows\\Temp");
  return fs::path(std::wstring(buf, n));
}

std::string envUtf8(const wchar_t* name) {
  wchar_t buf[32768];
  const DWORD n = ::GetEnvironmentVariableW(name, buf, 32768);
  if (n == 0 || n >= 32768) return {};
  return base::win::Narrow(std::wstring_view(buf, n));
}

}  // namespace

fs::path DefaultStagingRoot() { return tempFolder() / "KestrelPass-files"; }

base::Result<void> Staging::ensurePrivate(const fs::path& dir) const { return base::win::MakeRealDir(dir); }

// An open handle on the root folder that lets others read and write in it
// but not remove it (no FILE_SHARE_DELETE): while a run holds one, another
// run's end cannot take the folder away.
struct Staging::RootHold {
  explicit RootHold(HANDLE h) : handle(h) {}
  ~RootHold() { ::CloseHandle(handle); }
  RootHold(const RootHold&) = delete;
  RootHold& operator=(const RootHold&) = delete;
  HANDLE handle;
};

namespace {

// Opens the folder itself, never a link or junction in its place.
HANDLE openRoot(const fs::path& root, DWORD access, DWORD share) {
  return ::CreateFileW(root.c_str(), access, share, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

}  // namespace

std::shared_ptr<Staging::RootHold> Staging::holdRoot() const {
  // Listing access takes part in the sharing rules (attribute access alone
  // would not).
  const HANDLE h = openRoot(root_, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE);
  if (h == INVALID_HANDLE_VALUE) {
    // Another run's end holds the root alone for a moment, or is removing
    // it: the caller tries again after a pause.
    const DWORD err = ::GetLastError();
    if (err == ERROR_SHARING_VIOLATION || err == ERROR_ACCESS_DENIED) ::Sleep(10);
    return nullptr;
  }
  if (!base::win::IsRealDir(root_)) {
    ::CloseHandle(h);
    return nullptr;
  }
  return std::make_shared<RootHold>(h);
}

void Staging::removeUnused(const std::vector<fs::path>& made) const {
  // The right to delete the root is granted only while no other run holds
  // it, and while it is held no run can take a hold.
  const HANDLE sole = openRoot(root_, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  if (sole == INVALID_HANDLE_VALUE) return;
  // The deepest first; a folder that holds anything stays.
  for (auto it = made.rbegin(); it != made.rend(); ++it) {
    if (*it != root_) ::RemoveDirectoryW(it->c_str());
  }
  // The root itself once the handle is closed, so that it goes at once
  // rather than when the last handle closes; a run that took a hold in
  // between keeps it.
  ::CloseHandle(sole);
  ::RemoveDirectoryW(root_.c_str());
}

base::Result<fs::path> Staging::makeStage(std::string_view sub) const {
  std::error_code ec;
  if (!fs::exists(root_.parent_path(), ec)) fs::create_directories(root_.parent_path(), ec);
  TRY(ensureRoot());
  const fs::path subdir = Dir(sub);
  TRY(ensureOwn(subdir));
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_s(&local, &now);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S-", &local);
  std::random_device rd;
  for (int tries = 0;; ++tries) {
    const fs::path p = subdir / (stamp + std::to_string(rd() % 1000000000u));
    if (::CreateDirectoryW(p.c_str(), nullptr)) return p;
    const DWORD err = ::GetLastError();
    if (err != ERROR_ALREADY_EXISTS || tries >= 100) {
      return base::Fail(base::Error(base::Sprintf("mkdir %s: %s", base::UTF8(p), base::win::ErrorText(err))));
    }
  }
}

std::pair<int64_t, bool> Staging::DiskFree(const fs::path& folder) const {
  if (!disk_free_) return {0, false};
  fs::path p = folder;
  for (int up = 0; up <= 64; ++up) {
    if (::GetFileAttributesW(p.c_str()) != INVALID_FILE_ATTRIBUTES) {
      auto [free, known] = disk_free_(base::UTF8(p));
      if (!known) return {0, false};
      // Signed from here on: the callers subtract a reserve.
      const int64_t n = free > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(free);
      return {n, true};
    }
    if (!p.has_relative_path() || p == p.parent_path()) break;
    p = p.parent_path();
  }
  return {0, false};
}

fs::path Staging::DownloadsDir() const {
  if (downloads_) {
    std::string d = downloads_();
    if (!d.empty()) return base::PathFromUTF8(d);
  }
  return base::PathFromUTF8(envUtf8(L"USERPROFILE")) / "Downloads";
}

bool Staging::rootIsOurs() const {
  // A root that is not a real folder is left alone: nothing in it is moved
  // or removed.
  return base::win::IsRealDir(root_);
}

}  // namespace app::files
