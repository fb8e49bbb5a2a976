// A private Xvfb server for one test fixture, and small XTest helpers that
// drive it from the test's own connection.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fakes/eventually.h"
#include "fakes/xvfb_linux.h"

namespace testing_x11 {

// Waits for `cond`, polling, for up to `limit` (stretched by the machine's
// load).
inline bool WaitFor(const std::function<bool()>& cond,
                    std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
  return testing_wait::Eventually(cond, limit);
}

// A private server that DISPLAY points at while it runs.
class Xvfb {
 public:
  // Starts Xvfb with the given extra arguments and points DISPLAY at it.
  // Empty on failure (no Xvfb).
  static std::unique_ptr<Xvfb> Start(std::vector<std::string> extra = {}, std::string screen = "1920x1080x24") {
    fakes::XvfbOptions o;
    o.screen = std::move(screen);
    o.extra = std::move(extra);
    auto server = fakes::XvfbServer::Start(o);
    if (!server) return nullptr;
    setenv("DISPLAY", server->Name().c_str(), 1);
    return std::unique_ptr<Xvfb>(new Xvfb(std::move(server)));
  }

  const std::string& Name() const { return server_->Name(); }

 private:
  explicit Xvfb(std::unique_ptr<fakes::XvfbServer> server) : server_(std::move(server)) {}
  std::unique_ptr<fakes::XvfbServer> server_;
};

// The test's own connection, for driving input and looking at the server.
class Driver {
 public:
  explicit Driver(const std::string& name) : dpy_(XOpenDisplay(name.c_str())) {}
  ~Driver() {
    if (dpy_) XCloseDisplay(dpy_);
  }
  Display* Dpy() const { return dpy_; }
  Window Root() const { return DefaultRootWindow(dpy_); }

  void Move(int x, int y) {
    XTestFakeMotionEvent(dpy_, -1, x, y, 0);
    XSync(dpy_, False);
  }
  void Button(unsigned b, bool down) {
    XTestFakeButtonEvent(dpy_, b, down, 0);
    XSync(dpy_, False);
  }
  // An X key code (evdev code + 8).
  void Key(unsigned code, bool down) {
    XTestFakeKeyEvent(dpy_, code, down, 0);
    XSync(dpy_, False);
  }
  std::pair<int, int> Pointer() {
    Window r, c;
    int rx = 0, ry = 0, wx, wy;
    unsigned m;
    XQueryPointer(dpy_, Root(), &r, &c, &rx, &ry, &wx, &wy, &m);
    return {rx, ry};
  }

 private:
  Display* dpy_;
};

}  // namespace testing_x11
