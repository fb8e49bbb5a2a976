// The desktop's operations in small groups, one interface each, so that a
// component is handed only the group it uses (a monitor source, an idle
// clock, a power switch...) rather than the whole desktop. desktop::Desktop
// (desktop.h) derives from every group, so a back end overrides the methods
// it has on one object and the node hands that object out as each group.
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
// no method calls back into the caller. The whole lock order of the node is
// in docs/locks.md.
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

// The local monitors.
class MonitorSource {
 public:
  virtual ~MonitorSource() = default;
  // Whether Monitors lists the monitors (made up ones included).
  virtual bool CanListMonitors() { return false; }
  // The local monitors in desktop coordinates (pixels from the top-left
  // corner of the primary monitor), the primary one first. May ask the
  // display server and wait for it. Not available: empty.
  virtual geom::Desktop Monitors() { return {}; }
};

// Moving the local monitors.
class MonitorArranger {
 public:
  virtual ~MonitorArranger() = default;
  // Whether ArrangeMonitors can move monitors.
  virtual bool CanArrangeMonitors() { return false; }
  // Moves monitors given in desktop coordinates; blocks until the system
  // has applied the moves. Errors are translated texts.
  [[nodiscard]] virtual base::Result<void> ArrangeMonitors(const std::vector<geom::MonitorMove>& moves) {
    (void)moves;
    return base::Fail(ErrNotAvailable());
  }
};

// The pointer's position.
class PointerSource {
 public:
  virtual ~PointerSource() = default;
  // Whether CursorPos may ever answer; the capture's watchdog runs on it.
  virtual bool CanReadCursor() { return false; }
  // The pointer position in desktop coordinates; nothing when it cannot be
  // read now.
  virtual std::optional<geom::Point> CursorPos() { return std::nullopt; }
};

// Staying awake and the display's power.
class AwakeKeeper {
 public:
  virtual ~AwakeKeeper() = default;
  // Whether the operations of this group, and the idle clock, do anything.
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
};

// How long the user has been idle.
class IdleClock {
 public:
  virtual ~IdleClock() = default;
  // Nothing when it cannot be told.
  virtual std::optional<base::Duration> IdleTime() { return std::nullopt; }
};

// The left button, for the node's stuck-button watch.
class LeftButton {
 public:
  virtual ~LeftButton() = default;
  // Whether LeftButtonDown and ReleaseLeftButton work; the node watches for
  // a left button left down for no reason only then.
  virtual bool CanReleaseButton() { return false; }
  // Whether the left button is down at the system, physically or held by an
  // injected press that was never released.
  virtual bool LeftButtonDown() { return false; }
  // Releases the left button at the system without this program's own
  // capture taking it for the user's input.
  virtual void ReleaseLeftButton() {}
};

// Powering the computer off.
class PowerSwitch {
 public:
  virtual ~PowerSwitch() = default;
  virtual bool CanShutdown() { return false; }
  // Powers the computer off. Errors are translated texts.
  [[nodiscard]] virtual base::Result<void> ShutdownComputer() { return base::Fail(ErrNotAvailable()); }
};

// The system's task manager.
class TaskManager {
 public:
  virtual ~TaskManager() = default;
  virtual bool CanOpenTaskManager() { return false; }
  // Opens the system's task manager and leaves it running.
  [[nodiscard]] virtual base::Result<void> OpenTaskManager() { return base::Fail(ErrNotAvailable()); }
};

// The application in front.
class FrontWindow {
 public:
  virtual ~FrontWindow() = default;
  // The identifier of the application in front; empty when none is known.
  virtual std::string FrontApp() { return {}; }
};

// The system clipboard and the on-demand files put on it.
class ClipboardAccess {
 public:
  virtual ~ClipboardAccess() = default;
  // The system clipboard, owned by the desktop and alive as long as it is;
  // null when the desktop has none.
  virtual desktop::Clipboard* Clipboard() { return nullptr; }
  // Why Clipboard() is null, when the desktop can say more than that there
  // is none: one translated line that names what is missing (a library, and
  // the package that installs it). Empty otherwise.
  virtual std::string NoClipboardReason() { return {}; }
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
  // Takes the files of `set` away when it is the set last published and is
  // still shown: the node no longer holds it (a newer copy, or its sender
  // took it back). Nothing when the clipboard is all that shows it.
  virtual void VirtualWithdraw(const std::shared_ptr<vfile::Set>& set) { (void)set; }
  // Whether the window in front pastes virtual files by itself; nothing
  // when the desktop cannot tell, and virtual files are then left to it.
  virtual std::optional<bool> VirtualFront() { return std::nullopt; }
  // Whether offered clipboard files are pasted by catching the paste chord
  // (the files are fetched first, then the chord is pressed again).
  virtual bool LazyPaste() { return false; }
  // The folder the front file-manager window shows; empty when none.
  [[nodiscard]] virtual base::Result<std::string> FinderFolder() { return base::Fail(ErrNotAvailable()); }
};

// The drag engine.
class DragAccess {
 public:
  virtual ~DragAccess() = default;
  // The drag engine, owned by the desktop; null when there is none.
  virtual desktop::Dragger* Dragger() { return nullptr; }
};

// The progress of files being received, as the desktop shows it.
class FileProgressView {
 public:
  virtual ~FileProgressView() = default;
  // Shows the progress of one destination of a fetch (its path and size);
  // nothing when the desktop shows none.
  virtual std::optional<desktop::FileProgress> ShowFileProgress(const std::string& path, int64_t size) {
    (void)path, (void)size;
    return std::nullopt;
  }
};

// The user's folders and the room left on their disks.
class UserFolders {
 public:
  virtual ~UserFolders() = default;
  // The bytes the user may still write on the file system holding
  // `folder`; nothing when it cannot be asked.
  virtual std::optional<uint64_t> DiskFree(const std::string& folder) {
    (void)folder;
    return std::nullopt;
  }
  // The user's downloads folder; empty when none is known.
  virtual std::string DownloadsDir() { return {}; }
};

// The user's browser.
class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  // Opens a web address in the user's browser without waiting for it;
  // failures are the desktop's to tell the user.
  virtual void OpenURL(const std::string& url) { (void)url; }
};

// The system's leave for this program to capture and inject input.
class InputPermission {
 public:
  virtual ~InputPermission() = default;
  // Whether the system makes the user give this program leave to capture
  // and inject input (an accessibility permission) before it may.
  virtual bool CanAskTrust() { return false; }
  // Whether that leave is given now; true where the system asks for none.
  virtual bool Trusted() { return true; }
  // Opens the system's settings where the user gives that leave.
  virtual void OpenTrustSettings() {}
  // Whether the user refused this computer's remote input (the desktop's
  // permission dialog) during this run.
  virtual bool InjectionRefused() { return false; }
};

// The console window's title.
class ConsoleTitle {
 public:
  virtual ~ConsoleTitle() = default;
  // Whether SetTitle reaches a console window.
  virtual bool CanSetTitle() { return false; }
  // Sets the console's title (peer names may be in it: the desktop removes
  // what could break out of the title).
  virtual void SetTitle(const std::string& title) { (void)title; }
};

}  // namespace desktop
