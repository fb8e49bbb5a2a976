// The monitors of a Windows desktop as the node needs them to cross edges.
// Windows only.
//
// Threads: any thread; each call asks the system afresh.
#pragma once

#include "geom/desktop.h"

namespace platform::win {

// The monitors in desktop coordinates (the primary monitor's top-left
// corner is the origin), the primary one first and the others in the
// system's order. Empty when the system lists none.
geom::Desktop ListMonitors();

}  // namespace platform::win
