#include "platform/x11/lib_linux.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "i18n/i18n.h"

namespace platform {
namespace {

std::string DlError() {
  const char* e = dlerror();
  return e ? e : "?";
}

// Opens the first name that loads, with every symbol bound at once and made
// globally visible. Null and the loader's text for the first name otherwise:
// the name a package installs, where the later development names only say
// "not found".
void* OpenFirst(const std::vector<std::string>& names, std::string& first_error) {
  first_error.clear();
  for (const auto& name : names) {
    if (void* h = dlopen(name.c_str(), RTLD_NOW | RTLD_GLOBAL)) return h;
    if (first_error.empty()) first_error = DlError();
  }
  return nullptr;
}

// The file the loader could not open, as its text names it ("…/libXext.so.6:
// cannot open shared object file: …", also when it is a library that the one
// asked for needs), and its own words without it.
struct LoaderFailure {
  std::string file;
  std::string reason;
};

std::string FileName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

LoaderFailure ParseLoaderText(const std::string& text) {
  const size_t colon = text.find(": ");
  if (colon == std::string::npos) return {{}, text};
  return {FileName(text.substr(0, colon)), text.substr(colon + 2)};
}

// Whether the file the loader names is one of `names` rather than a library
// one of them needs.
bool OneOf(const std::vector<std::string>& names, const std::string& file) {
  return file.empty() ||
         std::any_of(names.begin(), names.end(), [&](const std::string& name) { return FileName(name) == file; });
}

// Why a required library of `names` did not open: the file that is missing
// (the library itself under the name its package installs, or a library it
// needs) and the Debian package that brings it.
base::Error Missing(X11Library which, const std::vector<std::string>& names, const std::string& loader_text) {
  LoaderFailure failure = ParseLoaderText(loader_text);
  const std::string own = names.empty() ? std::string() : FileName(names.front());
  if (OneOf(names, failure.file)) {
    switch (which) {
      case X11Library::kXtst:
        return i18n::Errf("libXtst를 찾을 수 없습니다. 'sudo apt install libxtst6'로 설치하세요(%v)", failure.reason);
      case X11Library::kXi:
        return i18n::Errf("libXi를 찾을 수 없습니다. 'sudo apt install libxi6'로 설치하세요(%v)", failure.reason);
      default:
        failure.file = own;
        break;
    }
  }
  const std::string_view package = DebianPackageOf(failure.file);
  if (package.empty()) return i18n::Errf("%s 라이브러리를 찾을 수 없습니다(%v)", failure.file, failure.reason);
  return i18n::Errf("%s 라이브러리를 찾을 수 없습니다. 'sudo apt install %s'로 설치하세요(%v)", failure.file,
                    std::string(package), failure.reason);
}

// Resolves one symbol into `slot`; the resolver's text on failure.
template <class F>
bool Resolve(void* handle, const char* name, F& slot, std::string& error) {
  dlerror();
  void* sym = dlsym(handle, name);
  if (!sym) {
    error = DlError();
    return false;
  }
  slot = reinterpret_cast<F>(sym);
  return true;
}

template <class F>
void ResolveOptional(void* handle, const char* name, F& slot) {
  dlerror();
  if (void* sym = dlsym(handle, name)) slot = reinterpret_cast<F>(sym);
}

#define KP_RESOLVE(handle, lib, name) \
  if (!Resolve(handle, #name, lib.name, err)) return base::Fail(i18n::Errf("X11 기능을 불러오지 못했습니다: %v", err))

// Protocol errors (a refused grab, a vanished window, an oversized property)
// only make the failed request have no effect.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }
// The default handler prints a line and exits; we report the lost connection
// ourselves through X11Conn::Dead.
int QuietIOError(Display*) { return 0; }

// The XCB route of the injector: all of it or none, without a word when a
// library is missing (XTest through libXtst remains).
void BindXcb(const X11LibNames& names, X11Lib& lib) {
  std::string err;
  void* x11_xcb = OpenFirst(names.x11_xcb, err);
  void* xcb = x11_xcb ? OpenFirst(names.xcb, err) : nullptr;
  void* xtest = xcb ? OpenFirst(names.xcb_xtest, err) : nullptr;
  if (!xtest) return;
  X11Lib got = lib;
  void* id = nullptr;
  const bool ok = Resolve(x11_xcb, "XGetXCBConnection", got.XGetXCBConnection, err) &&
                  Resolve(xcb, "xcb_flush", got.xcb_flush, err) &&
                  Resolve(xcb, "xcb_get_extension_data", got.xcb_get_extension_data, err) &&
                  Resolve(xtest, "xcb_test_fake_input", got.xcb_test_fake_input, err) &&
                  Resolve(xtest, "xcb_test_id", id, err);
  if (!ok) return;
  got.xcb_test_id = static_cast<xcb_extension_t*>(id);
  lib = got;
}

}  // namespace

base::Result<void> BindX11(const X11LibNames& names, X11Lib& lib) {
  std::string err;
  // Opens one library, noting it in lib.not_opened when none of its names
  // opens: under the name tried first, or the library it needs that is
  // missing.
  auto open = [&](X11Library which, const std::vector<std::string>& tried) {
    void* handle = OpenFirst(tried, err);
    if (!handle) {
      std::string file = ParseLoaderText(err).file;
      if (OneOf(tried, file)) file = tried.empty() ? std::string() : tried.front();
      lib.not_opened.push_back(X11Missing{which, std::move(file)});
    }
    return handle;
  };
  void* x11 = open(X11Library::kX11, names.x11);
  if (!x11) return base::Fail(Missing(X11Library::kX11, names.x11, err));
  void* xtst = open(X11Library::kXtst, names.xtst);
  if (!xtst) return base::Fail(Missing(X11Library::kXtst, names.xtst, err));
  void* xi = open(X11Library::kXi, names.xi);
  if (!xi) return base::Fail(Missing(X11Library::kXi, names.xi, err));
  lib.x11_handle = x11;

  KP_RESOLVE(x11, lib, XInitThreads);
  KP_RESOLVE(x11, lib, XOpenDisplay);
  KP_RESOLVE(x11, lib, XCloseDisplay);
  KP_RESOLVE(x11, lib, XDefaultRootWindow);
  KP_RESOLVE(x11, lib, XDefaultScreen);
  KP_RESOLVE(x11, lib, XDisplayWidth);
  KP_RESOLVE(x11, lib, XDisplayHeight);
  KP_RESOLVE(x11, lib, XQueryPointer);
  KP_RESOLVE(x11, lib, XWarpPointer);
  KP_RESOLVE(x11, lib, XFlush);
  KP_RESOLVE(x11, lib, XSync);
  KP_RESOLVE(x11, lib, XPending);
  KP_RESOLVE(x11, lib, XNextEvent);
  KP_RESOLVE(x11, lib, XConnectionNumber);
  KP_RESOLVE(x11, lib, XGetEventData);
  KP_RESOLVE(x11, lib, XFreeEventData);
  KP_RESOLVE(x11, lib, XQueryExtension);
  KP_RESOLVE(x11, lib, XGrabPointer);
  KP_RESOLVE(x11, lib, XUngrabPointer);
  KP_RESOLVE(x11, lib, XGrabKeyboard);
  KP_RESOLVE(x11, lib, XUngrabKeyboard);
  KP_RESOLVE(x11, lib, XGrabKey);
  KP_RESOLVE(x11, lib, XUngrabKey);
  KP_RESOLVE(x11, lib, XSetErrorHandler);
  KP_RESOLVE(x11, lib, XResetScreenSaver);
  KP_RESOLVE(x11, lib, XInternAtom);
  KP_RESOLVE(x11, lib, XQueryKeymap);
  ResolveOptional(x11, "XkbSetDetectableAutoRepeat", lib.XkbSetDetectableAutoRepeat);
  ResolveOptional(x11, "XSetIOErrorHandler", lib.XSetIOErrorHandler);
  ResolveOptional(x11, "XSetIOErrorExitHandler", lib.XSetIOErrorExitHandler);

  KP_RESOLVE(xi, lib, XIQueryVersion);
  KP_RESOLVE(xi, lib, XISelectEvents);
  KP_RESOLVE(xi, lib, XIQueryDevice);
  KP_RESOLVE(xi, lib, XIFreeDeviceInfo);
  KP_RESOLVE(xi, lib, XOpenDevice);
  KP_RESOLVE(xi, lib, XCloseDevice);
  KP_RESOLVE(xi, lib, XQueryDeviceState);
  KP_RESOLVE(xi, lib, XFreeDeviceState);

  KP_RESOLVE(xtst, lib, XTestQueryExtension);
  KP_RESOLVE(xtst, lib, XTestFakeMotionEvent);
  KP_RESOLVE(xtst, lib, XTestFakeButtonEvent);
  KP_RESOLVE(xtst, lib, XTestFakeKeyEvent);

  // Optional libraries: one that does not open is skipped here (the run says
  // at start what that turns off); one that opens must have every function
  // listed for it.
  if (void* xrandr = open(X11Library::kXrandr, names.xrandr)) {
    KP_RESOLVE(xrandr, lib, XRRGetMonitors);
    KP_RESOLVE(xrandr, lib, XRRFreeMonitors);
  }
  if (void* xfixes = open(X11Library::kXfixes, names.xfixes)) {
    KP_RESOLVE(xfixes, lib, XFixesQueryExtension);
    KP_RESOLVE(xfixes, lib, XFixesHideCursor);
    KP_RESOLVE(xfixes, lib, XFixesShowCursor);
    KP_RESOLVE(xfixes, lib, XFixesSelectSelectionInput);
  }
  if (void* xext = open(X11Library::kXext, names.xext)) {
    KP_RESOLVE(xext, lib, DPMSCapable);
    KP_RESOLVE(xext, lib, DPMSInfo);
    KP_RESOLVE(xext, lib, DPMSForceLevel);
  }
  BindXcb(names, lib);
  return {};
}

namespace {

// The libraries' table and the outcome of loading them. dlopen and libX11's
// error handlers are the process's own, so the table is too: made on the
// first use by one thread (a function-local static), then only read.
struct LoadedX11 {
  X11Lib lib;  // all empty when the load failed
  base::Result<void> result;
};

const LoadedX11& Loaded() {
  static const LoadedX11 loaded = [] {
    LoadedX11 out;
    out.result = BindX11(X11LibNames{}, out.lib);
    if (!out.result) {
      X11Lib none;
      none.not_opened = std::move(out.lib.not_opened);
      out.lib = std::move(none);
      return out;
    }
    out.lib.XInitThreads();
    out.lib.XSetErrorHandler(IgnoreXError);
    // Without the per-connection exit handler (libX11 before 1.8) the
    // library's own handler must stay: ours would return and libX11 would
    // exit anyway, only without saying why.
    if (out.lib.XSetIOErrorExitHandler && out.lib.XSetIOErrorHandler) out.lib.XSetIOErrorHandler(QuietIOError);
    return out;
  }();
  return loaded;
}

}  // namespace

std::string_view DebianPackageOf(std::string_view file) {
  // The X11 libraries the program opens and the libraries they need, by the
  // file name their package installs (Debian 12 and 13 alike).
  static constexpr std::pair<std::string_view, std::string_view> kPackages[] = {
      {"libX11.so.6", "libx11-6"},      {"libX11-xcb.so.1", "libx11-xcb1"},
      {"libXtst.so.6", "libxtst6"},     {"libXi.so.6", "libxi6"},
      {"libXrandr.so.2", "libxrandr2"}, {"libXfixes.so.3", "libxfixes3"},
      {"libXext.so.6", "libxext6"},     {"libXrender.so.1", "libxrender1"},
      {"libxcb.so.1", "libxcb1"},       {"libxcb-xtest.so.0", "libxcb-xtest0"},
      {"libXau.so.6", "libxau6"},       {"libXdmcp.so.6", "libxdmcp6"},
      {"libbsd.so.0", "libbsd0"},       {"libmd.so.0", "libmd0"},
  };
  for (const auto& [name, package] : kPackages) {
    if (name == file) return package;
  }
  return {};
}

base::Result<void> LoadX11() { return Loaded().result; }

const X11Lib& X11() { return Loaded().lib; }

const std::vector<X11Missing>& X11NotOpened() { return Loaded().lib.not_opened; }

base::Result<const X11ClipLib*> LoadX11Clip() {
  if (auto r = LoadX11(); !r) return base::Fail(r.error());
  // Resolved once from the loaded library, then only read.
  struct LoadedClip {
    X11ClipLib lib;
    bool ok = false;
  };
  static const LoadedClip clip = [] {
    LoadedClip out;
    std::string err;
    void* h = X11().x11_handle;
    X11ClipLib& lib = out.lib;
    out.ok = Resolve(h, "XCreateSimpleWindow", lib.XCreateSimpleWindow, err) &&
             Resolve(h, "XSelectInput", lib.XSelectInput, err) &&
             Resolve(h, "XConvertSelection", lib.XConvertSelection, err) &&
             Resolve(h, "XGetWindowProperty", lib.XGetWindowProperty, err) && Resolve(h, "XFree", lib.XFree, err) &&
             Resolve(h, "XDeleteProperty", lib.XDeleteProperty, err) &&
             Resolve(h, "XChangeProperty", lib.XChangeProperty, err) &&
             Resolve(h, "XSetSelectionOwner", lib.XSetSelectionOwner, err) &&
             Resolve(h, "XGetSelectionOwner", lib.XGetSelectionOwner, err) &&
             Resolve(h, "XSendEvent", lib.XSendEvent, err);
    return out;
  }();
  if (!clip.ok) return base::Fail(base::Error(std::string(i18n::T("X11 클립보드 기능을 불러오지 못했습니다"))));
  return &clip.lib;
}

std::unique_ptr<X11Conn> X11Conn::Open(const std::string& name) {
  if (!LoadX11()) return nullptr;
  const X11Lib& x = X11();
  Display* dpy = x.XOpenDisplay(name.empty() ? nullptr : name.c_str());
  if (!dpy) return nullptr;
  std::unique_ptr<X11Conn> conn(new X11Conn());
  conn->dpy_ = dpy;
  conn->root_ = x.XDefaultRootWindow(dpy);
  if (x.XSetIOErrorExitHandler) x.XSetIOErrorExitHandler(dpy, &X11Conn::OnExit, conn.get());
  return conn;
}

X11Conn::~X11Conn() {
  if (!dpy_) return;
  if (dead_.load(std::memory_order_acquire) && dead_on_.load(std::memory_order_relaxed) != std::this_thread::get_id()) {
    // After the I/O error libX11 keeps the display locked for the thread that
    // met it, so a close from any other thread (the shared query connection,
    // an injector used by several tasks) would wait forever. Only the socket
    // is released; the display's memory is left behind, once per lost server.
    close(X11().XConnectionNumber(dpy_));
    return;
  }
  X11().XCloseDisplay(dpy_);
}

void X11Conn::OnExit(Display*, void* self) {
  auto* conn = static_cast<X11Conn*>(self);
  conn->dead_on_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  conn->dead_.store(true, std::memory_order_release);
}

}  // namespace platform
