// Small X11 queries on the process's shared query connection: whether the X11
// back end can run, the monitor list, the desktop origin and the pointer.
//
// Desktop coordinates (those of geom::Desktop, input::Handler and
// input::Injector) are root-window coordinates minus the desktop origin: the
// top-left corner of the primary monitor as recorded by the last X11Desktop.
//
// Threads: any thread. Requests on the query connection are serialised by the
// query lock, a leaf; the origin is atomic and read without it.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/error.h"
#include "geom/desktop.h"
#include "geom/point.h"

namespace platform {

// Whether the X11 back end can run: the libraries load, the display opens and
// the server has the XTest and XInput extensions.
[[nodiscard]] base::Result<void> X11Check();

// One monitor as the server lists it.
struct X11Monitor {
  geom::Rect rect;
  bool primary = false;
};

// The usable monitors (width and height above 0) in the given order, except
// that the first one flagged primary goes to the front.
std::vector<geom::Rect> PrimaryFirst(const std::vector<X11Monitor>& monitors);

// The active monitors in root-window coordinates, the first primary monitor
// first; one rectangle of the screen's size without libXrandr or without a
// usable monitor; empty when there is no connection.
geom::Desktop X11Monitors();

// X11Monitors in desktop coordinates: the first monitor starts at (0, 0).
// Records the desktop origin; an empty list leaves it unchanged.
geom::Desktop X11Desktop();

// The desktop origin in root coordinates ((0, 0) before the first X11Desktop).
geom::Point X11Origin();

// The desktop point in root coordinates (origin added, clamped to 32 bits).
geom::Point X11ToRoot(std::int32_t x, std::int32_t y);

// The pointer position in desktop coordinates; nothing when it cannot be read.
std::optional<geom::Point> X11CursorPos();

// Moves the pointer to the desktop point through the query connection, for
// when no capture loop runs. False when there is no connection.
bool X11WarpDirect(std::int32_t x, std::int32_t y);

}  // namespace platform
