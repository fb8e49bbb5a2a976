#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <random>
#include <system_error>

#include "app/files/staging.h"
#include "base/fd.h"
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

// A lock on the root folder itself: shared by every run that uses it,
// exclusive for the end of a run that removes its empty folders.
struct Staging::RootHold {
  base::Fd fd;
};

namespace {

// A descriptor of `root` locked with `op`; none when the root is not there,
// cannot be locked that way, or was replaced while the lock was awaited
// (another run's end removed it).
base::Fd lockRoot(const fs::path& root, int op) {
  auto fd = base::system::Open(root, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (!fd) return {};
  if (!base::system::Flock(fd->Get(), op)) return {};
  const auto held = base::system::Fstat(fd->Get());
  const auto now = base::system::Lstat(root);
  if (!held || !now || held->st_dev != now->st_dev || held->st_ino != now->st_ino) return {};
  return std::move(*fd);
}

}  // namespace

std::shared_ptr<Staging::RootHold> Staging::holdRoot() const {
  // Waits while another run's end holds the root alone.
  base::Fd fd = lockRoot(root_, LOCK_SH);
  if (!fd.Valid()) return nullptr;
  return std::make_shared<RootHold>(RootHold{std::move(fd)});
}

void Staging::removeUnused(const std::vector<fs::path>& made) const {
  // Not waited for: a root another run holds stays, with its folders.
  const base::Fd sole = lockRoot(root_, LOCK_EX | LOCK_NB);
  if (!sole.Valid()) return;
  // The deepest first; a folder that holds anything (received files, the
  // other systems' programs) stays. A run that waits for the root meanwhile
  // finds it gone once the lock goes, and makes it again.
  for (auto it = made.rbegin(); it != made.rend(); ++it) {
    std::error_code ec;
    fs::remove(*it, ec);
  }
  std::error_code ec;
  fs::remove(root_, ec);
}

base::Result<fs::path> Staging::makeStage(std::string_view sub) const {
  std::error_code ec;
  // The root's parents belong to the system or to the run (the temporary
  // folder, the one-time work folder); only the root itself must be ours.
  if (!fs::exists(root_.parent_path(), ec)) fs::create_directories(root_.parent_path(), ec);
  TRY(ensureRoot());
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
