// Virtual files on the Windows clipboard: an on-demand set (vfile::Set)
// placed on the OLE clipboard as a data object (windows/dataobject_windows.h),
// so that a program that pastes reads the files through their contents
// streams and so fetches them only then.
//
// Threads: the placement runs on a thread of its own, started by Start,
// which initialised OLE for itself and pumps its messages: OleSetClipboard
// is always called there, and OLE calls the data object there for other
// programs. A stream read waits on its calling thread for the set's fetch,
// so the reads that other programs make reach this thread, never the drag
// engine's window. Place, Held and the destructor may be called from any
// thread (the node's clipboard task calls the first two); Place waits for
// the thread at most 5 s. Lock order: the placement lock is a leaf.
#pragma once

#include <memory>

#include "base/error.h"
#include "vfile/set.h"

namespace platform::win {

class VirtualClipboard {
 public:
  // Starts the placement thread and waits until it is ready or failed. A
  // clipboard whose thread did not start answers every Place with an error.
  static std::unique_ptr<VirtualClipboard> Start();
  // Takes the set off the clipboard when it still holds it (its release
  // then starts) and ends the thread.
  ~VirtualClipboard();
  VirtualClipboard(const VirtualClipboard&) = delete;
  VirtualClipboard& operator=(const VirtualClipboard&) = delete;

  // Whether the placement thread runs.
  bool Running() const;
  // Puts a data object for `set` on the clipboard, replacing whatever it
  // held. Waits for the placement thread at most 5 s; after that it fails
  // and the thread still places the set when it gets to it. Errors are
  // translated texts; on an error the set is released, unless the thread
  // has not got to it yet.
  [[nodiscard]] base::Result<void> Place(std::shared_ptr<vfile::Set> set);
  // Whether the set placed last still holds the clipboard: nothing else
  // was copied since, and the system has not let go of it.
  bool Held();

  // What the thread owns; defined in windows/vfile_windows.cpp.
  struct State;

 private:
  explicit VirtualClipboard(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

// Whether the window in front belongs to the Windows file manager (its
// program file is explorer.exe, in any letter case), which pastes virtual
// files by itself.
bool ExplorerFront();

}  // namespace platform::win
