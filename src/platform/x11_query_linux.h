// The X11 desktop origin as the Wayland layer reads it when it has no zones
// of its own on a session with XWayland.
//
// FIXME: this is the last process-wide piece of the X11 state; it goes once
// the Wayland zones take the origin from the run's X11Session
// (x11_session_linux.h) instead of asking here.
#pragma once

#include "geom/point.h"

namespace platform {

// The origin that an X11Session's Desktop() recorded last ((0, 0) before
// any). Any thread.
geom::Point X11Origin();

}  // namespace platform
