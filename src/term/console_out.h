// The default output writer: standard output, written straight to the
// system, one implementation per system. Internal to ui.
#pragma once

#include <ostream>

namespace term::detail {

// A stream over standard output without a library buffer or lock of its own,
// so a stalled terminal holds only the thread that writes and never a lock
// that process exit needs. Lives until the process ends.
std::ostream* ConsoleOut();

}  // namespace term::detail
