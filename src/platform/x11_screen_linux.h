// core::LocalScreen of the X11 back end.
#pragma once

#include <memory>

#include "core/local_screen.h"

namespace platform {

// Capture on and off become grab and release requests to the running X11
// capture loop (dropped when none runs). A warp goes to the loop, or straight
// through the query connection when no loop runs. Never waits for the loop.
std::shared_ptr<core::LocalScreen> NewX11Screen();

}  // namespace platform
