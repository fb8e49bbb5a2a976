#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <random>
#include <system_error>

#include "app/files/staging.h"
#include "base/format.h"
#include "base/system.h"
#include "base/try.h"

namespace app::files {

namespace fs = std::filesystem;

fs::path DefaultStagingRoot() {
  const char* tmp = std::getenv("TMPDIR");
  const fs::path base = (tmp != nullptr && *tmp != '\0') ? fs::path(tmp) : fs::path("/tmp");
  return base / base::Sprintf("KestrelPass-files-%d", static_cast<int64_t>(::geteuid()));
}

base::Result<void> Staging::ensurePrivate(const fs::path& dir) const {
  if (auto made = base::system::Mkdir(dir, 0700); !made && made.error().Errno() != EEXIST) {
    return base::Fail(base::system::About("mkdir", dir.string(), made.error()));
  }
  auto st = base::system::Lstat(dir);
  if (!st) return base::Fail(base::system::About("lstat", dir.string(), st.error()));
  if (!S_ISDIR(st->st_mode) || st->st_uid != ::geteuid()) {
    return base::Fail(base::Error(base::Sprintf("%s is not a private folder of this user", dir.string())));
  }
  if ((st->st_mode & 077) != 0) {
    if (auto r = base::system::Chmod(dir, 0700); !r)
      return base::Fail(base::system::About("chmod", dir.string(), r.error()));
  }
  return {};
}

base::Result<fs::path> Staging::makeStage(std::string_view sub) const {
  std::error_code ec;
  // The root's parents belong to the system or to the run (the temporary
  // folder, the one-time work folder); only the root itself must be ours.
  if (!fs::exists(root_.parent_path(), ec)) fs::create_directories(root_.parent_path(), ec);
  TRY(ensureOwn(root_));
  const fs::path subdir = Dir(sub);
  TRY(ensureOwn(subdir));
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S-", &local);
  std::random_device rd;
  for (int tries = 0;; ++tries) {
    const fs::path p = subdir / (stamp + std::to_string(rd() % 1000000000u));
    auto made = base::system::Mkdir(p, 0700);
    if (made) return p;
    if (made.error().Errno() != EEXIST || tries >= 100) {
      return base::Fail(base::system::About("mkdir", p.string(), made.error()));
    }
  }
}

std::pair<int64_t, bool> Staging::DiskFree(const fs::path& folder) const {
  if (!disk_free_) return {0, false};
  fs::path p = folder;
  for (int up = 0; up <= 64; ++up) {
    if (base::system::Stat(p)) {
      auto [free, known] = disk_free_(p.string());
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
    if (!d.empty()) return d;
  }
  const char* home = std::getenv("HOME");
  return fs::path(home != nullptr ? home : "") / "Downloads";
}

bool Staging::rootIsOurs() const {
  // A root that is not ours is left alone: nothing in it is moved or removed.
  auto st = base::system::Lstat(root_);
  return st && S_ISDIR(st->st_mode) && st->st_uid == ::geteuid();
}

}  // namespace app::files
