// The seam between the input core and a platform's hold on the local keyboard
// and pointer: one object per back end (X11, Wayland, dry run) runs the
// capture loop that reports local events to a Handler, and takes the grab,
// release, warp, hotkey and edge requests of the node.
#pragma once

#include <cstdint>
#include <functional>
#include <stop_token>
#include <vector>

#include "base/error.h"
#include "geom/segment.h"
#include "input/handler.h"

namespace input {

// Threads: Run blocks the thread that calls it; every other method may be
// called from any thread, also while Run is going on and before or after it.
// Grab, Release and Warp are called under the Controller lock (and from inside
// Handler methods on the capture thread), so they never wait for another
// thread: a back end queues the request to its capture thread, or applies it
// at once when it is called on that thread. None of the methods throws.
//
// Lock order: the Controller lock, then the capture's own locks (leaves).
class Capture {
 public:
  virtual ~Capture() = default;

  // Runs the capture on the calling thread and reports every local event to
  // `handler` until `stop` fires (no error), or until the capture cannot go
  // on (the error: it could not start, or failed while running). A capture
  // that is held (Grab) when Run ends is given back. Run may be called again
  // after it returned; a back end may refuse a second Run while one is going
  // on. `handler` must outlive the call.
  [[nodiscard]] virtual base::Result<void> Run(Handler& handler, std::stop_token stop) = 0;

  // Takes the local keyboard and pointer away from the desktop, puts the
  // pointer at the park point (x, y) of this computer's desktop space and
  // from then on reports every motion to Handler::OnMouseMove as the park
  // point plus the motion since the previous report. Called while captured,
  // it moves the park point. Dropped when no capture runs. A capture that
  // cannot take the input calls Handler::ReturnHome.
  virtual void Grab(std::int32_t x, std::int32_t y) = 0;
  // Gives the input back; the pointer stays where it is. Dropped when no
  // capture runs.
  virtual void Release() = 0;
  // Puts the local pointer at (x, y) of this computer's desktop space, also
  // when no capture runs where the back end can.
  virtual void Warp(std::int32_t x, std::int32_t y) = 0;

  // The cursor-return hotkey: `mods` holds the modifier bits of core::Hotkey
  // (Ctrl 1, Alt 2, Shift 4; other bits are ignored) and `usage` the key's HID
  // usage. Kept for later runs; a running capture takes the new one at once.
  virtual void SetHotkey(std::uint32_t mods, std::uint32_t usage) = 0;

  // Where the crossing segments of the screen edges come from (the
  // Controller's CrossEdges); replaces an earlier source, null removes it.
  // A back end that needs the edges asks the source without any of its own
  // locks held, because the source takes the Controller lock.
  virtual void SetEdgeSource(std::function<std::vector<geom::Segment>()> source) = 0;
};

}  // namespace input
