// The invisible windows of the Windows platform layer: the cursor cover and
// the drag engine each keep one hidden pop-up on a thread of their own that
// is never activated, has no taskbar button, stays top-most and is layered
// with alpha 1 of 255 (invisible to the eye, yet hit by the pointer, so it
// gives the pointer its shape and takes a drag). This is where such a window
// and its class are made and taken down. Windows only.
//
// Threads: MakeOverlay and DestroyOverlay run on the thread that serves the
// window's messages (a window belongs to the thread that made it); the
// record is that thread's.
#pragma once

#include <windows.h>

namespace platform::win {

// One invisible window and its class, as far as they were made.
struct Overlay {
  HWND hwnd = nullptr;
  HINSTANCE module = nullptr;
  const wchar_t* name = nullptr;
  // The class is registered (DestroyOverlay unregisters it).
  bool registered = false;
  // The alpha of 1 was set.
  bool layered = false;
};

// Registers the class `name` (procedure `proc`, class cursor `cursor`, which
// may be null) and makes its hidden window, titled `name` too, at (0, 0)
// with the given size, then sets its alpha to 1. The window carries
// `context` for its procedure (see OverlayContext). hwnd stays null when the
// class or the window cannot be made; what was made is in the record for
// DestroyOverlay either way.
Overlay MakeOverlay(const wchar_t* name, WNDPROC proc, HCURSOR cursor, int width, int height, void* context);

// The context the overlay's window was made with, for its procedure to call
// with each message it gets: the window keeps it in its user data from its
// first message of creation (WM_NCCREATE) on, and null before that.
void* OverlayContext(HWND hwnd, UINT msg, LPARAM lparam);

// Destroys the window and unregisters the class, as far as they were made.
// The handle stays in the record, no longer valid: other threads may still
// read it (never use it) until the window's thread has been joined.
void DestroyOverlay(Overlay& overlay);

// Serves the calling thread's window messages until the thread's quit
// message (or a failed wait) ends the loop: the loop of every window thread
// of this layer.
void ServeMessages();

}  // namespace platform::win
