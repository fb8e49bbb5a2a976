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
// "Not available": every method has a body here that answers that the
// desktop does not offer the operation (an empty list, std::nullopt, false,
// an error with kErrNotAvailable, or nothing done), so a back end states only
// what it has and a caller never needs to test for a missing operation
// before calling it. The Can... questions are for callers that act
// differently when an operation is missing (the page hides it, a watcher is
// not started, the user is told); their answers are fixed when the desktop
// is made.
//
// Threads: any thread, unless a method says otherwise; each back end
// serialises what its system needs. Methods may block only where they say
// so. Lock order: a back end's locks are leaves below any caller's lock, and
// no method calls back into the caller.
// The whole lock order of the node is in docs/locks.md.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "desktop/clipboard.h"
#include "desktop/dragger.h"
#include "geom/desktop.h"
#include "geom/monitor_move.h"
#include "geom/point.h"

namespace desktop {

// The desktop does not offer the operation.
inline constexpr base::ErrorId kErrNotAvailable{"desktop.not-available"};
base::Error ErrNotAvailable();

// The hooks that show the progress of one file being received.
struct FileProgress {
  std::function<void(int64_t done)> update;  // bytes written so far
  std::function<void()> end;                 // the file is complete or given up
};

class Desktop {
 public:
  virtual ~Desktop() = default;

  // ---- Monitors

  // Whether Monitors lists the monitors (made up ones included).
  virtual bool CanListMonitors() { return false; }
  // The local monitors in desktop coordinates (pixels from the top-left
  // corner of the primary monitor), the primary one first. May ask the
  // display server and wait for it. Not available: empty.
  virtual geom::Desktop Monitors() { return {}; }
  // Whether ArrangeMonitors can move monitors.
  virtual bool CanArrangeMonitors() { return false; }
  // Moves monitors given in desktop coordinates; blocks until the system
  // has applied the moves. Errors are translated texts.
  [[nodiscard]] virtual base::Result<void> ArrangeMonitors(const std::vector<geom::MonitorMove>& moves) {
    (void)moves;
    return base::Fail(ErrNotAvailable());
  }

  // ---- The pointer

  // Whether CursorPos may ever answer; the capture's watchdog runs on it.
  virtual bool CanReadCursor() { return false; }
  // The pointer position in desktop coordinates; nothing when it cannot be
  // read now.
  virtual std::optional<geom::Point> CursorPos() { return std::nullopt; }

  // ---- Staying awake, display power and idle time

  // Whether the operations of this group do anything.
  virtual bool CanKeepAwake() { return false; }
  // Keeps the system and the display awake for a while (the keep-awake loop
  // asks again before that ends). Blocks for the system's calls; failures
  // are not reported.
  virtual void KeepAwake() {}
  // Keeps the system from sleeping for a while, leaving the display alone.
  virtual void StayAwake() {}
  // Keeps the display on for a while, as a peer asked.
  virtual void KeepDisplayOn() {}
  // Whether the display is powered down now.
  virtual bool DisplayAsleep() { return false; }
  // Wakes the display; failures are ignored. Blocks for the system's calls.
  virtual void WakeDisplay() {}
  // How long the user has been idle; nothing when it cannot be told.
  virtual std::optional<base::Duration> IdleTime() { return std::nullopt; }

  // ---- The left button (the node's stuck-button watch)

  // Whether LeftButtonDown and ReleaseLeftButton work; the node watches for
  // a left button left down for no reason only then.
  virtual bool CanReleaseButton() { return false; }
  // Whether the left button is down at the system, physically or held by an
  // injected press that was never released.
  virtual bool LeftButtonDown() { return false; }
  // Releases the left button at the system without this program's own
  // capture taking it for the user's input.
  virtual void ReleaseLeftButton() {}

  // ---- Power and the task manager

  virtual bool CanShutdown() { return false; }
  // Powers the computer off. Errors are translated texts.
  [[nodiscard]] virtual base::Result<void> ShutdownComputer() { return base::Fail(ErrNotAvailable()); }
  virtual bool CanOpenTaskManager() { return false; }
  // Opens the system's task manager and leaves it running.
  [[nodiscard]] virtual base::Result<void> OpenTaskManager() { return base::Fail(ErrNotAvailable()); }

  // ---- Clipboard, virtual files and drag

  // The system clipboard, owned by the desktop and alive as long as it is;
  // null when the desktop has none.
  virtual desktop::Clipboard* Clipboard() { return nullptr; }
  // The drag engine, owned by the desktop; null when there is none.
  virtual desktop::Dragger* Dragger() { return nullptr; }
  // Whether VirtualClip can put on-demand files on the clipboard.
  virtual bool CanPublishVirtual() { return false; }
  // Puts the files of an on-demand set on the clipboard as files that are
  // fetched when read; replaces (and releases) the set published before.
  [[nodiscard]] virtual base::Result<void> VirtualClip(std::shared_ptr<vfile::Set> set) {
    (void)set;
    return base::Fail(ErrNotAvailable());
  }
  // Whether the clipboard still holds the set last published.
  virtual bool VirtualHeld() { return false; }
  // Whether the window in front pastes virtual files by itself; nothing
  // when the desktop cannot tell, and virtual files are then left to it.
  virtual std::optional<bool> VirtualFront() { return std::nullopt; }
  // Whether offered clipboard files are pasted by catching the paste chord
  // (the files are fetched first, then the chord is pressed again).
  virtual bool LazyPaste() { return false; }
  // The folder the front file-manager window shows; empty when none.
  [[nodiscard]] virtual base::Result<std::string> FinderFolder() { return base::Fail(ErrNotAvailable()); }
  // Shows the progress of one destination of a fetch (its path and size);
  // nothing when the desktop shows none.
  virtual std::optional<desktop::FileProgress> ShowFileProgress(const std::string& path, int64_t size) {
    (void)path, (void)size;
    return std::nullopt;
  }

  // ---- The system and the user

  // The identifier of the application in front; empty when none is known.
  virtual std::string FrontApp() { return {}; }
  // The bytes the user may still write on the file system holding
  // `folder`; nothing when it cannot be asked.
  virtual std::optional<uint64_t> DiskFree(const std::string& folder) {
    (void)folder;
    return std::nullopt;
  }
  // The user's downloads folder; empty when none is known.
  virtual std::string DownloadsDir() { return {}; }
  // Opens a web address in the user's browser without waiting for it;
  // failures are the desktop's to tell the user.
  virtual void OpenURL(const std::string& url) { (void)url; }
  // Whether SetTitle reaches a console window.
  virtual bool CanSetTitle() { return false; }
  // Sets the console's title (peer names may be in it: the desktop removes
  // what could break out of the title).
  virtual void SetTitle(const std::string& title) { (void)title; }
  // Whether the user refused this computer's remote input (the desktop's
  // permission dialog) during this run.
  virtual bool InjectionRefused() { return false; }

  // ---- The input permission

  // Whether the system makes the user give this program leave to capture
  // and inject input (an accessibility permission) before it may.
  virtual bool CanAskTrust() { return false; }
  // Whether that leave is given now; true where the system asks for none.
  virtual bool Trusted() { return true; }
  // Opens the system's settings where the user gives that leave.
  virtual void OpenTrustSettings() {}

  // ---- End of the run

  // Ends what the desktop still has going that could hold the exit up: a
  // read of the virtual files waiting for a peer ends with an error. Safe
  // to call more than once; the desktop stays usable for what does not
  // need it.
  virtual void Close() {}
};

}  // namespace desktop
