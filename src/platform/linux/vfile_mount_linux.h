// Virtual files through FUSE: the program serves a file system of its own
// and shows each published on-demand set there as ordinary read-only files,
// so a file manager that pastes them copies bytes that are fetched from the
// peer as they are read. One set is published at a time; publishing the
// next one withdraws the previous one and releases its set.
//
// Threads: every member may be called from any thread. The FUSE requests are
// answered by worker threads of the mount; a read may block there until the
// set has the bytes, so nothing a worker does takes the mount state's lock,
// and nothing done under that lock touches the mount's own folder.
// Lock order: the mount state's lock, then the tree's lock (a leaf) or the
// open-file table's lock (a leaf).
// The whole lock order of the node is in docs/locks.md.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/task.h"
#include "vfile/set.h"

namespace platform {

// The clipboard as the virtual files use it.
struct VirtualClipOps {
  std::function<base::Result<void>(const std::vector<std::string>& paths)> write_files;
  std::function<base::Result<std::vector<std::string>>()> read_files;
  // The clipboard ownership generation when this program owns the
  // clipboard, else 0; 0 also when ownership cannot be told.
  std::function<uint64_t()> held_gen;
};

class VirtualFiles {
 public:
  // `folder` is where the file system is mounted (made when missing).
  VirtualFiles(std::filesystem::path folder, VirtualClipOps clip);
  // Unmounts (see Close).
  ~VirtualFiles();
  VirtualFiles(const VirtualFiles&) = delete;
  VirtualFiles& operator=(const VirtualFiles&) = delete;

  // Mounts when not mounted; never where this user could not unmount again
  // (a user other than root where /etc/mtab lists no mounts). A failed
  // mount is kept: every later call answers the same failure without trying
  // again.
  [[nodiscard]] base::Result<void> Mount();
  // Mounts when needed, shows the set under a new top folder, and writes
  // the paths of its top-level items to the clipboard. A set with a bad item
  // path is refused with "경로가 잘못되었습니다" before anything is shown; a
  // failed clipboard write withdraws the new folder. Either way the
  // previous publication stays.
  [[nodiscard]] base::Result<void> Publish(std::shared_ptr<vfile::Set> set);
  // The clipboard still holds the current publication.
  bool Held();
  // Takes the folder of the current publication out of the mount when it
  // shows `set`; files already open read on. The publication stays current
  // for Held, so that the clipboard's list of it can still be told and
  // cleared. The set is not released here (its owner does that).
  void Withdraw(const std::shared_ptr<vfile::Set>& set);
  // Ends every read in progress with an error, unmounts when the mount at
  // the folder is still this object's own, removes the emptied folder, and
  // stops the workers. A mount that cannot be taken down is named on the
  // console with what undoes it. Never waits for a blocked read. The
  // publication is not released here.
  void Close();

  // The folder the file system is mounted at (it may differ from the one
  // given when another copy of the program has a live mount there).
  std::filesystem::path Folder() const;
  // The clipboard paths of the current publication.
  std::vector<std::string> Paths() const;

 private:
  class Server;
  struct Publication {
    std::string top;
    std::shared_ptr<vfile::Set> set;
    std::vector<std::string> paths;
    uint64_t gen = 0;
    bool shown = true;  // its folder is in the mount
  };

  const std::filesystem::path want_;
  const VirtualClipOps clip_;
  mutable std::mutex mu_;               // the mount state's lock
  std::optional<base::Error> failed_;   // Guarded by mu_. Sticky.
  std::filesystem::path folder_;        // Guarded by mu_.
  std::unique_ptr<Server> server_;      // Guarded by mu_.
  uint64_t count_ = 0;                  // Guarded by mu_.
  std::optional<Publication> current_;  // Guarded by mu_.
  base::TaskGroup tasks_;               // releases of withdrawn sets
};

// The mount folder: $XDG_RUNTIME_DIR/KestrelPass-clipboard when that names
// a folder, else ($TMPDIR or /tmp)/KestrelPass-clipboard-<uid>.
std::filesystem::path VirtualFilesDir();

// What decides whether this user can mount the virtual files and take
// them down again.
struct FuseAccess {
  // The error of opening /dev/fuse for reading and writing (libfuse mounts
  // through it, or not at all); 0 when it opens.
  int device_error = 0;
  // fusermount3 or fusermount is on the search path.
  bool helper = false;
  // The effective user is root, who unmounts without the helper.
  bool root = false;
  // /etc/mtab lists the mounts: the helper finds a user's mount there to
  // unmount it, and refuses where it is missing or empty.
  bool mount_table = false;
};
// This process's.
FuseAccess FuseAccessHere();

// Nothing when the virtual files can be used with `access`; else why not,
// translated, for the user: no device, a device this user may not open, no
// helper (with the package that brings it), or a user other than root
// without the mount table.
[[nodiscard]] base::Result<void> VirtualFilesUsable(const FuseAccess& access);

// VirtualFilesUsable here answers nothing.
bool VirtualFilesOK();

}  // namespace platform
