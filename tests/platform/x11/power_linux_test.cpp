// The X11 session's keep-awake and display power.
#include <gtest/gtest.h>

#include <cstdlib>

#include "fakes/scoped_env.h"
#include "platform/linux/process_linux.h"
#include "platform/x11/session_linux.h"
#include "platform/xvfb.h"

namespace {

TEST(X11Power, WithoutDisplayNothingHappens) {
  testing_env::ScopedEnv env("DISPLAY", nullptr);
  platform::X11Session session;
  session.KeepAwake();
  session.WakeDisplay();
  EXPECT_FALSE(session.DisplayAsleep());
}

// Xvfb has no DPMS extension: the display never counts as asleep, and waking
// only resets the screen saver.
TEST(X11Power, ServerWithoutDPMS) {
  auto xvfb = testing_x11::Xvfb::Start();
  if (!xvfb) GTEST_SKIP() << "Xvfb is not available";
  testing_x11::Driver d(xvfb->Name());
  // Blank the screen through the screen saver; waking resets it.
  XSetScreenSaver(d.Dpy(), 1, 0, DontPreferBlanking, AllowExposures);
  XForceScreenSaver(d.Dpy(), ScreenSaverActive);
  XSync(d.Dpy(), False);
  platform::X11Session session;
  EXPECT_FALSE(session.DisplayAsleep());
  EXPECT_FALSE(session.DisplayAsleep());  // the cached answer
  session.WakeDisplay();
  session.KeepAwake();
  auto r = platform::RunProcess({"xset", "-display", xvfb->Name(), "q"});
  if (r && r->exit_code == 0) {
    EXPECT_NE(r->output.find("Server does not have the DPMS Extension"), std::string::npos);
  }
}

}  // namespace
