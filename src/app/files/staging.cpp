// The parts of the staging area that are the same on every system.
#include "app/files/staging.h"

#include <random>
#include <string>
#include <system_error>

#include "base/path_text.h"
#include "base/try.h"

namespace app::files {

namespace fs = std::filesystem;

Staging::Staging(std::string transfer_dir, DiskFreeFn disk_free, DownloadsFn downloads)
    : root_(transfer_dir.empty() ? DefaultStagingRoot() : base::PathFromUTF8(transfer_dir)),
      disk_free_(std::move(disk_free)),
      downloads_(std::move(downloads)) {}

base::Result<void> Staging::ensureOwn(const fs::path& dir) const {
  std::error_code ec;
  const bool there = fs::symlink_status(dir, ec).type() != fs::file_type::not_found;
  TRY(ensurePrivate(dir));
  if (!there) {
    std::lock_guard lock(mu_);
    made_.push_back(dir);
  }
  return {};
}

base::Result<void> Staging::ensureRoot() const {
  // A handful of tries: each one that fails found the root removed by the
  // end of another run, which then held the root alone; a run that comes
  // later finds it held by this one.
  for (int tries = 0;; ++tries) {
    TRY(ensureOwn(root_));
    {
      std::lock_guard lock(mu_);
      if (hold_) return {};
    }
    if (std::shared_ptr<RootHold> hold = holdRoot()) {
      std::lock_guard lock(mu_);
      if (!hold_) hold_ = std::move(hold);
      return {};
    }
    if (tries >= 100) {
      return base::Fail(base::Error(base::UTF8(root_) + ": removed by another run each time it was made"));
    }
  }
}

base::Result<fs::path> Staging::SubDir(std::string_view sub) const {
  std::error_code ec;
  if (!fs::exists(root_.parent_path(), ec)) fs::create_directories(root_.parent_path(), ec);
  TRY(ensureRoot());
  const fs::path subdir = Dir(sub);
  TRY(ensureOwn(subdir));
  return subdir;
}

base::Result<fs::path> Staging::NewStage(std::string_view sub) const {
  fs::path dir = TRY(makeStage(sub));
  if (sub == kStageClip || sub == kStageLazy) {
    std::lock_guard lock(mu_);
    own_.push_back(dir);
  }
  return dir;
}

void Staging::RemoveOwnStages() const {
  std::vector<fs::path> own, made;
  std::shared_ptr<RootHold> hold;
  {
    std::lock_guard lock(mu_);
    own.swap(own_);
    made.swap(made_);
    hold.swap(hold_);
  }
  for (const fs::path& dir : own) {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  if (!hold) return;
  // This run's hold goes first: of two runs that end at once, one of them
  // finds the root its own.
  hold.reset();
  removeUnused(made);
}

namespace {

// The prefix of folders set aside at start, removed by the clean-up.
constexpr std::string_view kSetAside = ".gone-";

}  // namespace

void Staging::SetAsideEarlierTransfers() const {
  if (!rootIsOurs()) return;
  std::random_device rd;
  for (std::string_view sub : {kStageIn, kStageOut}) {
    std::error_code ec;
    const fs::path dir = Dir(sub);
    if (fs::symlink_status(dir, ec).type() == fs::file_type::not_found) continue;
    const fs::path aside = root_ / (std::string(kSetAside) + std::string(sub) + "-" + std::to_string(rd()));
    fs::rename(dir, aside, ec);
    // A folder that cannot be moved (a file in it held open elsewhere) is
    // emptied here, as before.
    if (ec) fs::remove_all(dir, ec);
  }
}

void Staging::Clean(std::chrono::seconds max_age) const {
  if (!rootIsOurs()) return;
  const auto prefix = fs::path(std::string(kSetAside)).native();
  std::error_code ec;
  for (fs::directory_iterator it(root_, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (!it->path().filename().native().starts_with(prefix)) continue;
    std::error_code e2;
    fs::remove_all(it->path(), e2);
  }
  CleanOlder(kStageDrag, max_age);
  CleanOlder(kStageClip, max_age);
  CleanOlder(kStageLazy, max_age);
}

void Staging::CleanOlder(std::string_view sub, std::chrono::seconds max_age) const {
  std::error_code ec;
  const auto limit = fs::file_time_type::clock::now() - max_age;
  for (fs::directory_iterator it(Dir(sub), ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code e2;
    const auto t = fs::symlink_status(it->path(), e2).type() == fs::file_type::symlink
                       ? fs::file_time_type::min()
                       : fs::last_write_time(it->path(), e2);
    if (!e2 && t < limit) fs::remove_all(it->path(), e2);
  }
}

}  // namespace app::files
