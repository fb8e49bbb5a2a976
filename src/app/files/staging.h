// The staging area where received and uploaded files wait before they are
// placed, the free-space question asked before a batch is accepted, and the
// Downloads folder.
//
// The root is private to this user: "KestrelPass-files-<uid>" in the
// temporary folder (or the run's transfer folder), mode 0700, owned by this
// user and never a symbolic link; it is checked each time it is used, so a
// folder planted by someone else is refused rather than written into.
//
// Several runs of one user share the root. A run holds it from its first
// folder there to its end (a shared lock on Linux; on Windows an open
// handle that keeps others from removing the folder), and a run's end
// removes the empty folders it made only when no other run holds the root,
// so that it never takes away a folder another run has checked and is about
// to use.
//
// Threads: any. The only mutable state, the list of stages this object made
// for the run's own use and its hold on the root, is guarded by mu_ (a leaf
// lock; a wait for another run's end happens outside it).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace app::files {

// Sub-folders of the staging area.
inline constexpr std::string_view kStageIn = "in";
inline constexpr std::string_view kStageOut = "out";
inline constexpr std::string_view kStageClip = "clip";
inline constexpr std::string_view kStageDrag = "drag";
inline constexpr std::string_view kStageLazy = "lazy";
inline constexpr std::string_view kStageBin = "bin";

class Staging {
 public:
  using DiskFreeFn = std::function<std::pair<uint64_t, bool>(const std::string& folder)>;
  using DownloadsFn = std::function<std::string()>;

  // `transfer_dir` replaces the root when not empty; the two operations may
  // be empty (no free-space test; Downloads in the home folder).
  Staging(std::string transfer_dir, DiskFreeFn disk_free, DownloadsFn downloads);

  // The root; creates nothing.
  std::filesystem::path Root() const { return root_; }
  // The root joined with a sub-folder; creates nothing.
  std::filesystem::path Dir(std::string_view sub) const { return root_ / std::string(sub); }
  // The sub-folder itself, made (0700) and checked with the root, like the
  // folders of NewStage.
  [[nodiscard]] base::Result<std::filesystem::path> SubDir(std::string_view sub) const;
  // A new folder in the sub-folder, named by the local time and a random
  // number ("20261214-213005-4821"), mode 0700; the root and the sub-folder
  // are made (0700) and checked first.
  [[nodiscard]] base::Result<std::filesystem::path> NewStage(std::string_view sub) const;
  // Free bytes on the file system of `folder` or of its nearest existing
  // parent (at most 64 levels up), as a signed count; false when unknown.
  std::pair<int64_t, bool> DiskFree(const std::filesystem::path& folder) const;
  // The Downloads folder: the platform's answer when it gives one, else
  // $HOME/Downloads.
  std::filesystem::path DownloadsDir() const;
  // At start, before any batch can come in: the "in" and "out" folders that
  // earlier runs left are set aside under a name of their own, at once, for
  // Clean to remove. A batch of this run is never staged in one of them.
  // Errors are ignored.
  void SetAsideEarlierTransfers() const;
  // The start-up clean-up, which may take its time: what was set aside goes;
  // in "clip", "lazy" and "drag" every entry older than `max_age` goes.
  // Errors are ignored.
  void Clean(std::chrono::seconds max_age = std::chrono::hours(24)) const;
  // Removes the entries of a sub-folder older than `max_age`.
  void CleanOlder(std::string_view sub, std::chrono::seconds max_age) const;
  // The end of a clean run: removes the stages this object made in "clip"
  // (files received for the clipboard) and "lazy" (on-demand files), which
  // nothing needs once the run is over, then, unless another run is using
  // the root, each folder it made (its sub-folders, the root) that is left
  // empty, and the root when it is left empty. Stages of other runs sharing
  // the root, and every folder that holds anything, are left alone. Errors
  // are ignored.
  void RemoveOwnStages() const;

 private:
  // Makes (when missing) and checks a private folder: a real folder owned
  // by this user, mode 0700.
  base::Result<void> ensurePrivate(const std::filesystem::path& dir) const;
  // The root is a real folder of this user: only then is anything in it
  // moved or removed.
  bool rootIsOurs() const;
  // ensurePrivate, noting a folder it made.
  base::Result<void> ensureOwn(const std::filesystem::path& dir) const;
  // NewStage without the bookkeeping; one per system.
  base::Result<std::filesystem::path> makeStage(std::string_view sub) const;
  // ensureOwn of the root, which this run then holds (hold_). The root is
  // made again when another run's end removed it between the two steps.
  base::Result<void> ensureRoot() const;

  // This run's hold on the root. One per system.
  struct RootHold;
  // Takes a hold on the root as it is now; null when the root went away
  // meanwhile (another run's end removed it) and must be made again. May
  // wait, briefly, while another run's end removes its folders.
  std::shared_ptr<RootHold> holdRoot() const;
  // Removes the folders of `made` that are empty, deepest first, and then
  // the root when it is empty, all only when no other run holds the root;
  // while it removes them, no run can take a hold. The caller has given up
  // its own hold. One per system.
  void removeUnused(const std::vector<std::filesystem::path>& made) const;

  std::filesystem::path root_;
  DiskFreeFn disk_free_;
  DownloadsFn downloads_;
  mutable std::mutex mu_;
  mutable std::vector<std::filesystem::path> own_;   // Guarded by mu_.
  mutable std::vector<std::filesystem::path> made_;  // Guarded by mu_. Folders made, in order.
  mutable std::shared_ptr<RootHold> hold_;           // Guarded by mu_.
};

// The default root: "KestrelPass-files-<uid>" in $TMPDIR (when set and not
// empty) or /tmp.
std::filesystem::path DefaultStagingRoot();

}  // namespace app::files
