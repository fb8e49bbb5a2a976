#include "entry/window.h"

namespace entry {

// TODO: true once the window layer and the local web interface exist; the
// window-mode run then starts the interface and shows it.
bool windowModeBuilt() { return false; }

bool windowSupported() { return false; }

}  // namespace entry
