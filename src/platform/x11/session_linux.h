// The X11 state of one run, shared explicitly by the X11 capture, injector
// and desktop that Bind makes for it: the query connection for small
// requests (whether the back end can run, the monitor list, the pointer,
// keep-awake and display power), the desktop origin, and the guard that lets
// one capture loop run at a time.
//
// Desktop coordinates (those of geom::Desktop, input::Handler and
// input::Injector) are root-window coordinates minus the desktop origin: the
// top-left corner of the primary monitor as recorded by the last Desktop().
//
// Threads: any thread. Requests on the query connection are serialised by
// the session's query lock, a leaf; the origin and the loop guard are atomic
// and read without it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "geom/desktop.h"
#include "geom/point.h"

// libX11's display, as X11Session holds it without the X headers (their
// macros clash with ordinary names).
struct _XDisplay;

namespace platform {

class X11Conn;

// Whether the X11 back end can run: the libraries load, the display opens and
// the server has the XTest and XInput extensions. Opens a connection of its
// own and closes it again.
[[nodiscard]] base::Result<void> X11Check();

// One monitor as the server lists it.
struct X11Monitor {
  geom::Rect rect;
  bool primary = false;
};

// The usable monitors (width and height above 0) in the given order, except
// that the first one flagged primary goes to the front.
std::vector<geom::Rect> PrimaryFirst(const std::vector<X11Monitor>& monitors);

class X11Session {
 public:
  X11Session();
  // Closes the query connection, with SIGPIPE held off for a server that
  // went away.
  ~X11Session();
  X11Session(const X11Session&) = delete;
  X11Session& operator=(const X11Session&) = delete;

  // The active monitors in root-window coordinates, the first primary
  // monitor first; one rectangle of the screen's size without libXrandr or
  // without a usable monitor; empty when there is no connection.
  geom::Desktop Monitors();
  // Monitors in desktop coordinates: the first monitor starts at (0, 0).
  // Records the desktop origin; an empty list leaves it unchanged.
  geom::Desktop Desktop();
  // The desktop origin in root coordinates ((0, 0) before the first
  // Desktop()).
  geom::Point Origin() const;
  // The desktop point in root coordinates (origin added, clamped to 32
  // bits).
  geom::Point ToRoot(std::int32_t x, std::int32_t y) const;
  // The pointer position in desktop coordinates; nothing when it cannot be
  // read.
  std::optional<geom::Point> CursorPos();
  // Moves the pointer to the desktop point through the query connection,
  // for when no capture loop runs. False when there is no connection.
  bool WarpDirect(std::int32_t x, std::int32_t y);

  // Keep-awake and display power (x11/power_linux.cpp). None reports an
  // error: each does nothing (or answers false) when the libraries do not
  // load or the display cannot be reached.
  //
  // Resets the screen-saver timer.
  void KeepAwake();
  // Whether the display is in a DPMS power-saving state (standby, suspend or
  // off). A display without DPMS, or with DPMS disabled, is awake.
  bool DisplayAsleep();
  // Forces the display on (when it can do DPMS) and resets the screen saver.
  void WakeDisplay();

  // The capture loop guard: XInput selections and grabs of two loops on one
  // desktop would fight over the same input. StartLoop answers false while
  // another loop of this session runs; EndLoop ends the one that runs.
  bool StartLoop();
  void EndLoop();

 private:
  // The query connection's display and root window (an X Window id).
  struct Query {
    _XDisplay* dpy;
    unsigned long root;
  };

  // The query connection, opened on first use on the default display (the
  // DISPLAY environment variable decides) and kept; opened again when the
  // server went away or DISPLAY names another display. Nothing when it
  // cannot be opened (the next call tries again). The caller holds mu_.
  std::optional<Query> QueryLocked();
  void CloseLocked();
  // Whether DPMS can be used on the query connection, asked once per
  // connection. The caller holds mu_.
  bool HasDpmsLocked(Query q);

  std::mutex mu_;                   // the query lock
  std::unique_ptr<X11Conn> query_;  // Guarded by mu_.
  std::string query_name_;          // Guarded by mu_: the DISPLAY it was opened for.
  int dpms_ = 0;                    // Guarded by mu_: 0 not asked yet, 1 capable, 2 not.
  std::atomic<std::int32_t> ox_{0};
  std::atomic<std::int32_t> oy_{0};
  std::atomic<bool> loop_running_{false};
};

}  // namespace platform
