// The X11 libraries that the binding (x11/lib_linux.h) could not open, told
// without the X headers, so that the code that reports them needs none.
//
// Threads: any thread; the list is made once, with the binding.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The libraries the binding opens, each by the names of X11LibNames.
enum class X11Library { kX11, kXtst, kXi, kXrandr, kXfixes, kXext };

// A library that did not open under any of its names.
struct X11Missing {
  X11Library library;
  // The file that is missing: the name tried first, the one its package
  // installs, or the library it needs that the loader did not find.
  std::string file;
};

// The Debian package that installs the library file `file` (an X11 library
// the program opens, or one they need: "libXext.so.6" gives "libxext6");
// empty for any other file.
std::string_view DebianPackageOf(std::string_view file);

// The libraries this process's binding could not open, in the order tried
// (X11Lib::not_opened), kept also when the binding failed. Binds first when
// that was not done yet.
const std::vector<X11Missing>& X11NotOpened();

}  // namespace platform
