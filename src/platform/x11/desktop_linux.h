// desktop::Desktop of the X11 back end (and of a Linux run without any
// display, whose X11 queries simply find nothing).
#pragma once

#include <memory>
#include <string_view>

#include "desktop/desktop.h"
#include "platform/linux/desktop_linux.h"
#include "platform/x11/session_linux.h"

namespace platform {

// The desktop of an X11 run over `session`, the run's X11 session that its
// capture and injector share: the monitors of the X server (FallbackDesktop
// when it lists none), its pointer, screen saver and DPMS, the session's
// inhibitions beside them, and monitor moves with xrandr when `backend`
// (kBackendX11, or empty without a display) may arrange them and xrandr is
// on PATH now; a program installed later is not seen until the next start.
// The idle time is never known. Starts the clipboard as the options say.
std::shared_ptr<desktop::Desktop> NewX11Desktop(std::shared_ptr<X11Session> session, std::string_view backend,
                                                const LinuxDesktopOptions& options);

}  // namespace platform
