// The window mode's seam: what the entry needs from the window layer and
// the local web interface.
#pragma once

namespace entry {

// Whether this build can run window mode at all (the window layer and the
// local web interface it shows). While it cannot, every start runs in
// console mode.
bool windowModeBuilt();

// Whether a program window can be shown here (browser::Supported).
bool windowSupported();

}  // namespace entry
