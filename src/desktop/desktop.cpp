#include "desktop/desktop.h"

namespace desktop {

// The text is not translated: callers ask the Can... questions first, so
// it reaches only the debug log.
base::Error ErrNotAvailable() { return base::Error(kErrNotAvailable, "not available on this desktop"); }

}  // namespace desktop
