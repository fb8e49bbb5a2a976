// Keep-awake and display power on an X11 display, through the shared query
// connection: the screen-saver timer of libX11 and the DPMS state of libXext.
//
// None of them reports an error: each does nothing (or answers false) when
// the libraries do not load or the display cannot be reached. Any thread;
// they run under the query lock.
#pragma once

namespace platform {

// Resets the screen-saver timer.
void X11KeepAwake();
// Whether the display is in a DPMS power-saving state (standby, suspend or
// off). A display without DPMS, or with DPMS disabled, is awake.
bool X11DisplayAsleep();
// Forces the display on (when it can do DPMS) and resets the screen saver.
void X11WakeDisplay();

}  // namespace platform
