// The seam through which the input core makes input happen on this computer.
// Back ends (X11, Wayland, Windows, dry run, do-nothing) implement it; the
// node wraps the chosen one to note the time of the last injection.
#pragma once

#include <cstdint>

#include "input/event.h"

namespace input {

// Threads: several links inject at the same time (each link's Receiver calls
// under its own lock), so an implementation serialises its own work. Calls
// must not block for long: they run on link reader tasks.
//
// Errors: none of the methods answers anything or throws; an injector logs or
// ignores its own failures. Values come from peers: an unknown button or a key
// without a usable code is ignored, never a crash.
class Injector {
 public:
  virtual ~Injector() = default;

  // Moves the pointer to the absolute point (x, y) of this computer's desktop
  // space.
  virtual void MoveTo(std::int32_t x, std::int32_t y) = 0;
  virtual void Button(input::Button button, bool down) = 0;
  // Presses the button with the pointer at (x, y). The default moves, then
  // presses; a back end whose system can take the two as one event sends
  // them so, and the press cannot land where the system had the pointer
  // before the move.
  virtual void PressAt(input::Button button, std::int32_t x, std::int32_t y) {
    MoveTo(x, y);
    Button(button, true);
  }
  // Wheel motion in 120ths of a notch: dy > 0 up, dx > 0 right.
  virtual void Wheel(std::int32_t dx, std::int32_t dy) = 0;
  // Linux injectors use the usage (keymap::ToLinux) and ignore keys without a
  // code; the Windows injector uses the key's Windows codes and, when it
  // carries none, those of its usage (keymap::UsageToWin, keymap::UsageToVK).
  virtual void Key(const input::Key& key, bool down) = 0;

  // Forgets that the button is held without releasing it, for back ends that
  // track held buttons themselves (used when a local drag takes over a button
  // that a peer pressed). The default does nothing, which is right for back
  // ends that keep no such state.
  virtual void ForgetButton(input::Button button) { static_cast<void>(button); }
};

}  // namespace input
