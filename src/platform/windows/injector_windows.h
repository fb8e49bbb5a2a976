// Input injection on Windows: a linked computer's pointer, buttons, wheel
// and keys played through SendInput, one event per call, each tagged with
// kInjectMagic so that this program's own hooks pass it on unreported.
// Windows only.
//
// Threads: every function and the injector's methods may be called from any
// thread and never wait for another thread: the links' Receivers (each under
// its own lock, taken before the injector's cache lock), the cursor cover's
// thread, the keep-awake task and the drag engine.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/clock.h"
#include "input/injector.h"

namespace platform::win {

struct InjectorOptions {
  // The move_method setting: exactly "setcursorpos" places the pointer with
  // SetCursorPos and follows with a zero relative move; anything else moves
  // by absolute moves over the virtual screen.
  std::string move_method;
  // Times the virtual-screen cache; null is the real clock.
  base::Clock* clock = nullptr;
};

// The Windows injector. Moves read the virtual screen from the system at
// most once a second, so a monitor change is followed within about a
// second. A failed SendInput is ignored; a button outside 1 to 5 and a key
// without any code are dropped.
std::shared_ptr<input::Injector> NewInjector(const InjectorOptions& options);

// One tagged mouse record: motion or absolute point, data (wheel delta or X
// button number) and flags as SendInput takes them.
void SendMouse(std::int32_t dx, std::int32_t dy, std::uint32_t data, std::uint32_t flags);
// One tagged key record.
void SendKey(std::uint16_t vk, std::uint16_t scan, std::uint32_t flags);

// The bounding box of all monitors, from the system metrics.
struct VirtualScreen {
  std::int32_t x = 0, y = 0, w = 0, h = 0;
};
VirtualScreen ReadVirtualScreen();

// Places the pointer at (x, y) of the virtual screen.
void WarpCursor(std::int32_t x, std::int32_t y);

}  // namespace platform::win
