// A test fixture with a private X server for its whole suite: DISPLAY points
// at it, the capture loop reports XTest input, and the test has its own
// connection for driving input and looking at the server. The tests are
// skipped where Xvfb is missing.
#pragma once

#include <X11/Xlib.h>
#include <gtest/gtest.h>

#include <optional>
#include <utility>

#include "fakes/scoped_env.h"
#include "xvfb.h"

namespace testing_x11 {

class XServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { xvfb_ = Xvfb::Start().release(); }
  static void TearDownTestSuite() {
    delete xvfb_;
    xvfb_ = nullptr;
  }
  void SetUp() override {
    if (!xvfb_) GTEST_SKIP() << "Xvfb is not available";
    env_.Set("DISPLAY", xvfb_->Name()).Set("KESTRELPASS_X11_ALLOW_XTEST", "1");
    driver_.emplace(xvfb_->Name());
    ASSERT_NE(driver_->Dpy(), nullptr);
  }

  // Waits until the pointer is at (x, y).
  bool PointerAt(int x, int y) {
    return WaitFor([&] { return driver_->Pointer() == std::pair{x, y}; });
  }
  // Whether another client could take the pointer now (released at once).
  bool PointerFree() {
    bool ok = XGrabPointer(driver_->Dpy(), driver_->Root(), False, ButtonPressMask, GrabModeAsync, GrabModeAsync, None,
                           None, CurrentTime) == GrabSuccess;
    if (ok) XUngrabPointer(driver_->Dpy(), CurrentTime);
    XSync(driver_->Dpy(), False);
    return ok;
  }
  // Whether another client could take the keyboard now (released at once).
  bool KeyboardFree() {
    bool ok =
        XGrabKeyboard(driver_->Dpy(), driver_->Root(), False, GrabModeAsync, GrabModeAsync, CurrentTime) == GrabSuccess;
    if (ok) XUngrabKeyboard(driver_->Dpy(), CurrentTime);
    XSync(driver_->Dpy(), False);
    return ok;
  }

  // One server for the suite that is running; each suite starts its own.
  static inline Xvfb* xvfb_ = nullptr;
  testing_env::ScopedEnv env_;
  std::optional<Driver> driver_;
};

}  // namespace testing_x11
