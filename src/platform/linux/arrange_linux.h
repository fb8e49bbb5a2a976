// Moving the local monitors with the xrandr program, for the layout editor
// and for a peer that asks.
//
// Threads: any thread; nothing here keeps state. Each call runs xrandr to
// completion on the caller's thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "geom/monitor_move.h"
#include "geom/point.h"
#include "platform/linux/backend_linux.h"

namespace platform {

// Whether monitors can be moved here: the back end is not Wayland and
// xrandr is on PATH. The entry binds ArrangeMonitors only when this holds at
// start.
bool CanArrangeMonitors(std::string_view backend);

// How the xrandr moves are made. The defaults are the real ones.
struct XrandrOptions {
  // The program: a name looked up on PATH, or a path.
  std::string program = "xrandr";
  // The desktop origin in root coordinates (the X11 session's); (0, 0)
  // when not given.
  std::function<geom::Point()> origin;
};

// Moves monitors given in desktop coordinates: reads the outputs with
// "xrandr --query", then runs xrandr once with "--output NAME --pos XxY" for
// every monitor that really moves, in the order of the moves. When a result
// would put a monitor left of or above the root window's corner, every
// output is shifted right or down by the same amount, so no position handed
// to xrandr is negative; the outputs that only shift follow the moves in
// xrandr's order. A move whose monitor xrandr does not list as it is now
// fails before anything is changed; a list without a real move runs
// nothing. Errors are translated texts.
[[nodiscard]] base::Result<void> ArrangeWithXrandr(const std::vector<geom::MonitorMove>& moves,
                                                   const XrandrOptions& options = {});

// ArrangeWithXrandr, after CanArrangeMonitors holds for `backend`.
[[nodiscard]] base::Result<void> ArrangeMonitors(const std::vector<geom::MonitorMove>& moves, std::string_view backend,
                                                 const XrandrOptions& options);

}  // namespace platform
