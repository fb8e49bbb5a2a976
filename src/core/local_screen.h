// The platform's hold on the local pointer and keyboard, as the Controller
// needs it.
#pragma once

#include <cstdint>
#include <memory>

#include "input/capture.h"

namespace core {

// Implemented by the platform layer. The Controller calls it while holding its
// lock, so neither method may wait for another thread: a request is queued to
// the capture thread or applied to shared capture state. (A call made on the
// capture thread itself, inside a Handler method, may be applied at once.)
class LocalScreen {
 public:
  virtual ~LocalScreen() = default;

  // on: take the local keyboard and pointer away from the desktop, put the
  // pointer at the park point (x, y) and from then on report every motion to
  // Handler::OnMouseMove as the park point plus the motion since the previous
  // report. Called again with on while captured, it moves the park point.
  // off: give the input back; x and y are then 0 and ignored.
  virtual void Capture(bool on, std::int32_t x, std::int32_t y) = 0;
  // Puts the local pointer at (x, y) of this computer's desktop space.
  virtual void WarpCursor(std::int32_t x, std::int32_t y) = 0;
};

// The LocalScreen over a platform capture: on becomes Grab, off Release, a
// warp Warp. Over null, a screen that neither captures nor warps (a node
// started without a capture). Keeps the capture alive.
std::shared_ptr<LocalScreen> NewCaptureScreen(std::shared_ptr<input::Capture> capture);

}  // namespace core
