// The seam between a platform's capture loop and the input core: the capture
// loop reports every local event to a Handler, which says whether the event is
// kept from the local desktop.
#pragma once

#include <cstdint>

#include "input/event.h"

namespace input {

// Implemented by the Controller and by the diagnostics handler.
//
// Threads: the platform delivers events one at a time, in the order they
// occurred, but not always from the same thread (capture thread, input reader,
// key-repeat tasks). An implementation guards its own state, returns quickly
// and never waits for another thread. None of the methods may throw.
//
// Result of the On* methods: true asks the platform to keep the event from the
// local desktop ("swallow"). The Windows hook drops such events; the Linux
// back ends ignore the answer, because their grab or capture session already
// keeps input away while it is on.
class Handler {
 public:
  virtual ~Handler() = default;

  // The local pointer is at (x, y) in this computer's desktop space. While the
  // local input is captured, the platform reports each motion as the park
  // point plus the motion since the previous report, so a report exactly at
  // the park point carries no motion.
  virtual bool OnMouseMove(std::int32_t x, std::int32_t y) = 0;
  virtual bool OnMouseButton(Button button, bool down) = 0;
  // Wheel motion in 120ths of a notch (see kWheelNotch).
  virtual bool OnWheel(std::int32_t dx, std::int32_t dy) = 0;
  // Linux capture fills only the usage; the Windows hook also fills the
  // Windows codes.
  virtual bool OnKey(const Key& key, bool down) = 0;

  // Called by a platform that lost its capture on its own side, or could not
  // take it, so that control returns to this computer. Handlers without such
  // a notion keep the default, which does nothing. Same thread rules as above.
  virtual void ReturnHome() {}
};

}  // namespace input
