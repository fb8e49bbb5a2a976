// desktop::Desktop: what the node asks of the computer's desktop beside
// capturing and injecting input (input::Capture, input::Injector): the
// monitors, the pointer, keeping the computer and its display awake, power,
// the task manager, the clipboard and the drag engine, the system's folders,
// the console title and the input permission.
//
// One object per run, made by the platform's binding for the back end chosen
// at start; every operation serves that back end for the whole run and
// never looks at the environment again.
//
// The operations come in small groups (operations.h), each its own
// interface with "not available" answers for what a back end lacks. The
// desktop is every group at once: a back end overrides what it has here,
// and the node hands the one object to each component as the groups that
// component uses, so no component reaches the whole desktop.
//
// Threads and lock order: as in operations.h. The whole lock order of the
// node is in docs/locks.md.
#pragma once

#include "desktop/operations.h"

namespace desktop {

class Desktop : public MonitorSource,
                public MonitorArranger,
                public PointerSource,
                public AwakeKeeper,
                public IdleClock,
                public LeftButton,
                public PowerSwitch,
                public TaskManager,
                public FrontWindow,
                public ClipboardAccess,
                public DragAccess,
                public FileProgressView,
                public UserFolders,
                public UrlOpener,
                public InputPermission,
                public ConsoleTitle {
 public:
  ~Desktop() override = default;

  // ---- End of the run

  // Ends what the desktop still has going that could hold the exit up: a
  // read of the virtual files waiting for a peer ends with an error. Safe
  // to call more than once; the desktop stays usable for what does not
  // need it.
  virtual void Close() {}
};

}  // namespace desktop
