// The X11 client libraries, opened by file name at run time.
//
// The program has no link-time dependency on libX11 and its extensions, so it
// starts on machines without them (Wayland-only or headless) and says why the
// X11 back end cannot run. The headers are used for types and constants only;
// every function is reached through the table below.
//
// Internal to the platform package: this header pulls in the X headers, whose
// macros (None, Bool, Status, KeyPress, ...) clash with ordinary names.
// Include it after every other header.
//
// Threads: the binding happens once per process (LoadX11 is safe from any
// thread); the table is read-only afterwards. Every X connection belongs to
// one thread; see X11Conn.
#pragma once

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/dpms.h>
#include <xcb/xtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "platform/x11/missing_linux.h"

namespace platform {

#define KP_X11_FN(name) decltype(&::name) name = nullptr

// One entry per bound function; an empty entry of an optional library means
// the function is not available, and every user tests it first.
struct X11Lib {
  // libX11, required.
  KP_X11_FN(XInitThreads);
  KP_X11_FN(XOpenDisplay);
  KP_X11_FN(XCloseDisplay);
  KP_X11_FN(XDefaultRootWindow);
  KP_X11_FN(XDefaultScreen);
  KP_X11_FN(XDisplayWidth);
  KP_X11_FN(XDisplayHeight);
  KP_X11_FN(XQueryPointer);
  KP_X11_FN(XWarpPointer);
  KP_X11_FN(XFlush);
  KP_X11_FN(XSync);
  KP_X11_FN(XPending);
  KP_X11_FN(XNextEvent);
  KP_X11_FN(XConnectionNumber);
  KP_X11_FN(XGetEventData);
  KP_X11_FN(XFreeEventData);
  KP_X11_FN(XQueryExtension);
  KP_X11_FN(XGrabPointer);
  KP_X11_FN(XUngrabPointer);
  KP_X11_FN(XGrabKeyboard);
  KP_X11_FN(XUngrabKeyboard);
  KP_X11_FN(XGrabKey);
  KP_X11_FN(XUngrabKey);
  KP_X11_FN(XSetErrorHandler);
  KP_X11_FN(XResetScreenSaver);
  KP_X11_FN(XInternAtom);
  KP_X11_FN(XQueryKeymap);
  // libX11, optional.
  KP_X11_FN(XkbSetDetectableAutoRepeat);
  KP_X11_FN(XSetIOErrorHandler);
  KP_X11_FN(XSetIOErrorExitHandler);  // libX11 1.8 and later
  // libXi, required.
  KP_X11_FN(XIQueryVersion);
  KP_X11_FN(XISelectEvents);
  KP_X11_FN(XIQueryDevice);
  KP_X11_FN(XIFreeDeviceInfo);
  // The key and button state of one device, which XInput 2 does not give.
  KP_X11_FN(XOpenDevice);
  KP_X11_FN(XCloseDevice);
  KP_X11_FN(XQueryDeviceState);
  KP_X11_FN(XFreeDeviceState);
  // libXtst, required.
  KP_X11_FN(XTestQueryExtension);
  KP_X11_FN(XTestFakeMotionEvent);
  KP_X11_FN(XTestFakeButtonEvent);
  KP_X11_FN(XTestFakeKeyEvent);
  // libXrandr, optional: the monitor list.
  KP_X11_FN(XRRGetMonitors);
  KP_X11_FN(XRRFreeMonitors);
  // libXfixes, optional: hiding the pointer, clipboard-owner notices.
  KP_X11_FN(XFixesQueryExtension);
  KP_X11_FN(XFixesHideCursor);
  KP_X11_FN(XFixesShowCursor);
  KP_X11_FN(XFixesSelectSelectionInput);
  // libXext, optional: display power.
  KP_X11_FN(DPMSCapable);
  KP_X11_FN(DPMSInfo);
  KP_X11_FN(DPMSForceLevel);
  // libX11-xcb, libxcb and libxcb-xtest, optional and bound together: the
  // injector's requests sent on the connection underneath its Display. An
  // XCB flush writes the requests and reads nothing back, where XFlush also
  // looks for events and errors after every write.
  KP_X11_FN(XGetXCBConnection);
  KP_X11_FN(xcb_flush);
  KP_X11_FN(xcb_get_extension_data);
  KP_X11_FN(xcb_test_fake_input);
  xcb_extension_t* xcb_test_id = nullptr;

  // The libX11 handle, kept for the clipboard's own functions.
  void* x11_handle = nullptr;

  // The libraries that did not open, in the order tried: the required one
  // that stopped the binding, else the optional ones that were skipped. The
  // XCB route is left out: without it the injector only takes another road.
  std::vector<X11Missing> not_opened;
};

// The selection functions only the clipboard needs, resolved on its first use.
struct X11ClipLib {
  KP_X11_FN(XCreateSimpleWindow);
  KP_X11_FN(XSelectInput);
  KP_X11_FN(XConvertSelection);
  KP_X11_FN(XGetWindowProperty);
  KP_X11_FN(XFree);
  KP_X11_FN(XDeleteProperty);
  KP_X11_FN(XChangeProperty);
  KP_X11_FN(XSetSelectionOwner);
  KP_X11_FN(XGetSelectionOwner);
  KP_X11_FN(XSendEvent);
};

#undef KP_X11_FN

// The file names tried for each library, in order.
struct X11LibNames {
  std::vector<std::string> x11{"libX11.so.6", "libX11.so"};
  std::vector<std::string> xtst{"libXtst.so.6", "libXtst.so"};
  std::vector<std::string> xi{"libXi.so.6", "libXi.so"};
  std::vector<std::string> xrandr{"libXrandr.so.2", "libXrandr.so"};
  std::vector<std::string> xfixes{"libXfixes.so.3", "libXfixes.so"};
  std::vector<std::string> xext{"libXext.so.6", "libXext.so"};
  std::vector<std::string> x11_xcb{"libX11-xcb.so.1", "libX11-xcb.so"};
  std::vector<std::string> xcb{"libxcb.so.1", "libxcb.so"};
  std::vector<std::string> xcb_xtest{"libxcb-xtest.so.0", "libxcb-xtest.so"};
};

// Binds the libraries once per process; later calls return the first result
// without doing anything. On success the thread set-up is done and the error
// handlers are installed, before any X connection of the program is opened.
[[nodiscard]] base::Result<void> LoadX11();

// The table; only valid after LoadX11 succeeded.
const X11Lib& X11();

// Binds into `lib` with the given names, without the process-wide set-up:
// the binding step itself, for tests of missing libraries and functions.
[[nodiscard]] base::Result<void> BindX11(const X11LibNames& names, X11Lib& lib);

// The clipboard's functions, bound once per process after LoadX11.
[[nodiscard]] base::Result<const X11ClipLib*> LoadX11Clip();

// One X connection, owned by one thread. A lost connection (server restart,
// logout) does not end the process where libX11 lets us stop that (1.8 and
// later): the connection is marked dead, every later request on it fails
// quietly, and its owner closes it and may open a new one.
class X11Conn {
 public:
  // Opens a connection to `name` (empty: the DISPLAY environment variable).
  // Null when it cannot be opened or the binding failed.
  static std::unique_ptr<X11Conn> Open(const std::string& name = "");
  ~X11Conn();
  X11Conn(const X11Conn&) = delete;
  X11Conn& operator=(const X11Conn&) = delete;

  Display* Dpy() const { return dpy_; }
  Window Root() const { return root_; }
  // The server went away; only closing is left.
  bool Dead() const { return dead_.load(std::memory_order_relaxed); }

 private:
  X11Conn() = default;
  static void OnExit(Display* dpy, void* self);

  Display* dpy_ = nullptr;
  Window root_ = 0;
  std::atomic<bool> dead_{false};
  // The thread that met the I/O error: libX11 keeps the display locked for it.
  std::atomic<std::thread::id> dead_on_{};
};

}  // namespace platform
