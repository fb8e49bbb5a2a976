#include "entry/window.h"

#include "browser/window.h"

namespace entry {

bool windowModeBuilt() { return true; }

bool windowSupported() { return browser::Supported(); }

}  // namespace entry
