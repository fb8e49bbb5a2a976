#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <random>
#include <system_error>

#include "app/files/staging.h"
#include "base/format.h"
#include "base/try.h"

namespace app {

namespace fs = std::filesystem;

fs::path DefaultStagingRoot() {
  const char* tmp = std::getenv("TMPDIR");
  const fs::path base = (tmp != nullptr && *tmp != '\0') ? fs::path(tmp) : fs::path("/tmp");
  return base / base::Sprintf("KestrelPass-files-%d", static_cast<int64_t>(::geteuid()));
}

base::Result<void> Staging::ensurePrivate(const fs::path& dir) const {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return base::Fail(base::Error::FromSyscall(base::Sprintf("mkdir %s", dir.string()), errno));
  }
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0) {
    return base::Fail(base::Error::FromSyscall(base::Sprintf("lstat %s", dir.string()), errno));
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    return base::Fail(base::Error(base::Sprintf("%s is not a private folder of this user", dir.string())));
  }
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) {
    return base::Fail(base::Error::FromSyscall(base::Sprintf("chmod %s", dir.string()), errno));
  }
  return {};
}

base::Result<fs::path> Staging::NewStage(std::string_view sub) const {
  std::error_code ec;
  // The root's parents belong to the system or to the run (the temporary
  // folder, the one-time work folder); only the root itself must be ours.
  if (!fs::exists(root_.parent_path(), ec)) fs::create_directories(root_.parent_path(), ec);
  TRY(ensurePrivate(root_));
  const fs::path subdir = Dir(sub);
  TRY(ensurePrivate(subdir));
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S-", &local);
  std::random_device rd;
  for (int tries = 0;; ++tries) {
    const fs::path p = subdir / (stamp + std::to_string(rd() % 1000000000u));
    if (::mkdir(p.c_str(), 0700) == 0) return p;
    if (errno != EEXIST || tries >= 100) {
      return base::Fail(base::Error::FromSyscall(base::Sprintf("mkdir %s", p.string()), errno));
    }
  }
}

std::pair<int64_t, bool> Staging::DiskFree(const fs::path& folder) const {
  if (!disk_free_) return {0, false};
  fs::path p = folder;
  for (int up = 0; up <= 64; ++up) {
    struct stat st;
    if (::stat(p.c_str(), &st) == 0) {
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

void Staging::Clean(std::chrono::seconds max_age) const {
  // A root that is not ours is left alone: nothing in it is removed.
  struct stat st;
  if (::lstat(root_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return;
  std::error_code ec;
  fs::remove_all(Dir(kStageIn), ec);
  fs::remove_all(Dir(kStageOut), ec);
  CleanOlder(kStageDrag, max_age);
  CleanOlder(kStageClip, max_age);
  CleanOlder(kStageLazy, max_age);
}

}  // namespace app
