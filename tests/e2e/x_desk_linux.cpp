#include "e2e/x_desk_linux.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace e2e {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

}  // namespace

bool XDesk::Available() { return fakes::XvfbServer::Available(); }

std::unique_ptr<XDesk> XDesk::Start(const fs::path& dir, const std::string& label, int width, int height,
                                    std::chrono::milliseconds limit) {
  fakes::XvfbOptions o;
  o.screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  o.log = dir / (label + ".log");
  o.limit = limit;
  auto server = fakes::XvfbServer::Start(o);
  if (!server) return nullptr;
  const std::string name = server->Name();
  Display* dpy = XOpenDisplay(name.c_str());
  if (dpy == nullptr) return nullptr;
  int ev = 0, err = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(dpy, &ev, &err, &major, &minor)) {
    XCloseDisplay(dpy);
    return nullptr;
  }
  // Keys must not repeat on their own: on a loaded machine a press and its
  // release may be further apart than the repeat delay.
  XAutoRepeatOff(dpy);
  XSync(dpy, False);
  return std::unique_ptr<XDesk>(new XDesk(std::move(server), name, width, height, dpy));
}

XDesk::~XDesk() { XCloseDisplay(dpy_); }

Point XDesk::Pointer() const {
  Window root = 0, child = 0;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  XQueryPointer(dpy_, DefaultRootWindow(dpy_), &root, &child, &rx, &ry, &wx, &wy, &mask);
  return {rx, ry};
}

void XDesk::WarpTo(Point p) {
  XWarpPointer(dpy_, None, DefaultRootWindow(dpy_), 0, 0, 0, 0, p.x, p.y);
  XFlush(dpy_);
}

Hand::Hand(const std::string& display) : dpy_(XOpenDisplay(display.c_str())) {}

Hand::~Hand() {
  if (dpy_ != nullptr) XCloseDisplay(dpy_);
}

void Hand::MoveTo(Point p) {
  XTestFakeMotionEvent(dpy_, -1, p.x, p.y, CurrentTime);
  XFlush(dpy_);
}

void Hand::Left(bool down) {
  XTestFakeButtonEvent(dpy_, 1, down ? True : False, CurrentTime);
  XFlush(dpy_);
}

void XDesk::MoveTo(Point p) {
  XTestFakeMotionEvent(dpy_, -1, p.x, p.y, CurrentTime);
  XFlush(dpy_);
}

void XDesk::MoveBy(int dx, int dy) {
  XTestFakeRelativeMotionEvent(dpy_, dx, dy, CurrentTime);
  XFlush(dpy_);
}

void XDesk::Key(unsigned keycode, bool down) {
  XTestFakeKeyEvent(dpy_, keycode, down ? True : False, CurrentTime);
  XFlush(dpy_);
}

void XDesk::Click(unsigned button) {
  XTestFakeButtonEvent(dpy_, button, True, CurrentTime);
  XTestFakeButtonEvent(dpy_, button, False, CurrentTime);
  XFlush(dpy_);
}

void XDesk::Type(const std::string& text) {
  const unsigned shift = XKeysymToKeycode(dpy_, XK_Shift_L);
  for (const char c : text) {
    const KeySym sym = c == '\n' ? XK_Return : static_cast<KeySym>(static_cast<unsigned char>(c));
    const unsigned code = XKeysymToKeycode(dpy_, sym);
    if (code == 0) continue;
    const bool shifted = XkbKeycodeToKeysym(dpy_, static_cast<KeyCode>(code), 0, 0) != sym;
    if (shifted) Key(shift, true);
    Key(code, true);
    Key(code, false);
    if (shifted) Key(shift, false);
  }
}

bool XDesk::Record() {
  const Window root = DefaultRootWindow(dpy_);
  const Window w =
      XCreateSimpleWindow(dpy_, root, 0, 0, static_cast<unsigned>(width_), static_cast<unsigned>(height_), 0, 0, 0);
  XSelectInput(dpy_, w, KeyPressMask | KeyReleaseMask | ButtonPressMask | StructureNotifyMask);
  XMapWindow(dpy_, w);
  XSync(dpy_, False);
  // No window manager: the window is mapped as soon as the server says so.
  const auto until = Clock::now() + 10s;
  bool mapped = false;
  while (!mapped && Clock::now() < until) {
    XEvent ev;
    if (XCheckTypedWindowEvent(dpy_, w, MapNotify, &ev)) {
      mapped = true;
    } else {
      std::this_thread::sleep_for(5ms);
    }
  }
  if (!mapped) return false;
  XSetInputFocus(dpy_, w, RevertToPointerRoot, CurrentTime);
  XSync(dpy_, False);
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(dpy_, &focus, &revert);
  window_ = w;
  return focus == w;
}

void XDesk::pump() {
  while (XPending(dpy_) > 0) {
    XEvent ev;
    XNextEvent(dpy_, &ev);
    if (ev.type == ButtonPress && ev.xbutton.window == window_) {
      clicks_ += (clicks_.empty() ? "" : " ") + std::to_string(ev.xbutton.button);
      continue;
    }
    if (ev.type != KeyPress || ev.xkey.window != window_) continue;
    ++presses_;
    char buf[16];
    KeySym sym = 0;
    const int n = XLookupString(&ev.xkey, buf, sizeof buf, &sym, nullptr);
    if (sym == XK_Return) {
      typed_ += '\n';
    } else if (n > 0) {
      typed_.append(buf, static_cast<size_t>(n));
    }
  }
}

const std::string& XDesk::Typed() {
  pump();
  return typed_;
}

const std::string& XDesk::Clicks() {
  pump();
  return clicks_;
}

int XDesk::KeyPresses() {
  pump();
  return presses_;
}

std::optional<std::string> Xclip(const XDesk& desk, const std::string& target, const std::optional<std::string>& in) {
  const std::string cmd = "DISPLAY=" + desk.Name() + " xclip -selection clipboard" +
                          (target.empty() ? "" : " -t " + target) + (in ? " -i" : " -o 2>/dev/null");
  FILE* p = popen(cmd.c_str(), in ? "w" : "r");
  if (p == nullptr) return std::nullopt;
  std::string out;
  if (in) {
    fwrite(in->data(), 1, in->size(), p);
  } else {
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  }
  if (pclose(p) != 0 && in) return std::nullopt;
  return out;
}

bool HasXclip() { return std::system("command -v xclip >/dev/null 2>&1") == 0; }

}  // namespace e2e
