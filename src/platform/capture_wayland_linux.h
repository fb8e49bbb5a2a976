// input::Capture of the Wayland back end: the desktop portal's InputCapture
// session of the Wayland layer (wayland_linux.h).
#pragma once

#include <memory>

#include "input/capture.h"

namespace platform {

// Run is the portal capture (kErrWaylandUnavailable when the portal offers
// none); Grab and Release switch the portal capture on and off at the
// park point; Warp is the portal warp, which ends a capture there. The edge
// source gives the segments of the pointer barriers. The portal reports the
// hotkey as any other key, so SetHotkey has nothing to grab.
std::shared_ptr<input::Capture> NewWaylandCapture();

}  // namespace platform
