// The Windows hold on the local pointer as the Controller needs it, and the
// same as an input::Capture for the node's capture loop. Windows only.
//
// Windows needs no grab: while control is away the hooks swallow every
// local event (the Controller answers true), so the pointer stays where it
// was parked. Capture adds the park itself and the cursor cover.
//
// Threads: Capture and WarpCursor run on the caller's thread (as a rule the
// hook thread, inside a Controller call under the Controller lock); they set
// the pointer directly and post to the cover thread, never waiting. The
// cover thread starts when the screen is made.
#pragma once

#include <memory>

#include "core/local_screen.h"
#include "input/capture.h"

namespace platform::win {

// The screen, with its cover thread started (wait for it here, on the
// caller's thread, not in a hook). Without a cover window the screen still
// parks and warps the pointer, which then stays visible. `drag_window` is
// the drag engine's window (a HWND; null without an engine): while it is
// shown the cover goes below it, so that a drag handed off at the parked
// pointer is dropped on it.
std::shared_ptr<core::LocalScreen> NewScreen(void* drag_window = nullptr);

// The capture of a Windows desktop: Run runs the hooks (RunHooks), Grab
// parks the pointer under the cover, Release hides the cover, Warp places
// the pointer. The hotkey and the crossing edges need nothing here: the
// Controller catches the hotkey in the keyboard hook, and crossings come
// from the hooked moves. `drag_window` as for NewScreen.
std::shared_ptr<input::Capture> NewCapture(void* drag_window = nullptr);

}  // namespace platform::win
