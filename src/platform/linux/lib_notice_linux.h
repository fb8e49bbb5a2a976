// What a run lacks for a library that is not installed, told once at start
// (and, told the same way, the virtual files a run cannot use).
//
// The X11 libraries and libsystemd are opened by file name while the program
// runs (x11/lib_linux.h, linux/dbus_lib_linux.h), so that it starts on a
// computer without them. A required one that is missing stops the run with an
// error of its own. An optional one only turns features off, and the user
// would not know why: each one missing gets one warning line in the user's
// language that names the library file, what is off, and the Debian package
// that brings it back.
//
// Threads: any thread; nothing here keeps state.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/x11/missing_linux.h"

namespace platform {

// One library that this run lacks, as the user is told.
struct LibraryNotice {
  std::string file;     // the library's file name: "libXfixes.so.3"
  std::string package;  // the Debian package that installs it: "libxfixes3"
  // The translated warning line ("⚠ ..."): the file, what is off, the
  // package.
  std::string text;
  // Clipboard sharing is among what is off.
  bool clipboard = false;
};

// The libraries that a run's bindings could not open.
struct UnboundLibraries {
  std::vector<X11Missing> x11{};  // as X11NotOpened() lists them
  bool sd_bus = false;            // libsystemd did not open
};

// What this process's bindings could not open, binding them now where that
// was not done yet: libsystemd always, the X11 libraries when `x11` (a run
// that talks to an X server).
UnboundLibraries UnboundNow(bool x11);

// The notices of a run on `backend` (kBackendX11 or kBackendWayland). On
// X11 the missing libXfixes, libXrandr and libXext each turn something off
// (a missing libX11, libXtst or libXi stops the run before this is asked).
// A Wayland run with `display` set takes the clipboard from XWayland's X
// server, which any missing X11 library turns off. A missing libsystemd
// turns off the session services of both. Translated into the current
// language; in the order the libraries are opened, libsystemd last.
std::vector<LibraryNotice> LibraryNotices(std::string_view backend, bool display, const UnboundLibraries& unbound);

// The notice of a run whose clipboard has no virtual files, told the same
// way: what is off (a set copied on another computer is fetched at once,
// not shown as files fetched when read) and `why` (VirtualFilesUsable's
// reason or the failed mount). No library file or package of its own.
LibraryNotice VirtualFilesNotice(const base::Error& why);

}  // namespace platform
