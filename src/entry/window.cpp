#include "entry/window.h"

#include "window/window.h"

namespace entry {

bool windowModeBuilt() { return true; }

bool windowSupported() { return window::Supported(); }

}  // namespace entry
