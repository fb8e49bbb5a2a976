// desktop::Desktop of the Wayland back end.
#pragma once

#include <memory>

#include "desktop/desktop.h"
#include "geom/desktop.h"
#include "platform/linux/desktop_linux.h"
#include "platform/wayland/wayland_linux.h"
#include "platform/x11/session_linux.h"

namespace platform {

// The desktop of a Wayland run: the portal's monitor zones (else, on a
// session with XWayland, the X server's list; else FallbackDesktop), the
// session's idle time, its inhibitions and screen savers, and whether the
// user refused remote input. The pointer and display power are the
// compositor's: the pointer is never known and the display never counts as
// asleep. Monitors are never moved. `xwayland` is an X11 session on the
// session's X server when DISPLAY was set at start, else null. Starts the
// clipboard as the options say.
std::shared_ptr<desktop::Desktop> NewWaylandDesktop(std::shared_ptr<X11Session> xwayland,
                                                    std::shared_ptr<WaylandState> wayland,
                                                    const LinuxDesktopOptions& options);

// The monitors of a Wayland session: the portal's zones of `wayland` when
// given, else the list of `xwayland` when given; empty when neither has any.
geom::Desktop WaylandMonitors(const WaylandState* wayland, X11Session* xwayland);

}  // namespace platform
