// libsystemd, the program's D-Bus library, opened by file name at run time.
//
// The program has no link-time dependency on libsystemd, so it starts on a
// computer without it (a container, a distribution without systemd); there
// the session services it reaches over D-Bus (keep-awake, waking the display,
// power-off, the shutdown notice, the desktop portal) are not available, and
// every connection fails with a kErrBus error that says so.
//
// The sd-bus functions the program calls are defined by linux/dbus_lib_linux.cpp
// under their own names, each forwarding to the function of the loaded
// library, so the code above calls sd-bus as documented; before the library
// is bound, or without it, they fail with -ENOSYS (a null pointer for the
// functions that answer one).
//
// Threads: the binding happens once per process, on the first call from any
// thread; the table is read-only afterwards.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace platform::dbus {

// The file names tried for libsystemd, in order.
inline const std::vector<std::string> kSdBusNames{"libsystemd.so.0"};

// Binds libsystemd once per process; later calls answer the first result. A
// failure is written to the debug log once, and is a kErrBus error whose
// text, in the current language, names the library and its package.
[[nodiscard]] base::Result<void> LoadSdBus();

// Opens the first of `names` that loads and resolves every function the
// program uses, into a table of its own that is then dropped: the binding
// step alone, for tests of a missing library or function.
[[nodiscard]] base::Result<void> TryBindSdBus(const std::vector<std::string>& names);

}  // namespace platform::dbus
