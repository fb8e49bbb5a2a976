// input::Injector of the X11 back end: a peer's pointer, button, wheel and
// key events applied through the XTest extension, on a connection of its own.
// The capture loop ignores the XTest devices, so injected input is not
// reported back as local input.
#pragma once

#include <memory>

#include "base/error.h"
#include "input/injector.h"
#include "platform/x11/session_linux.h"

namespace platform {

// Points are turned into root coordinates with the origin of `session`, the
// run's X11 session. Fails when the X11 libraries do not load (the caller then uses an injector
// that does nothing). The display is opened at once, and again on the next
// call when it could not be opened or went away. Each time it is opened, the
// keys and buttons that the XTest devices hold (left by an injector that
// died) are released first. Keys this injector still holds are released
// when it is destroyed.
[[nodiscard]] base::Result<std::unique_ptr<input::Injector>> NewX11Injector(std::shared_ptr<X11Session> session);

}  // namespace platform
