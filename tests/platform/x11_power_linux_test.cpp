#include "platform/x11_power_linux.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "xvfb.h"

namespace {

TEST(X11Power, WithoutDisplayNothingHappens) {
  const char* old = std::getenv("DISPLAY");
  std::string saved = old ? old : "";
  unsetenv("DISPLAY");
  platform::X11KeepAwake();
  platform::X11WakeDisplay();
  EXPECT_FALSE(platform::X11DisplayAsleep());
  if (old) setenv("DISPLAY", saved.c_str(), 1);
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
  EXPECT_FALSE(platform::X11DisplayAsleep());
  EXPECT_FALSE(platform::X11DisplayAsleep());  // the cached answer
  platform::X11WakeDisplay();
  platform::X11KeepAwake();
  auto r = platform::RunProcess({"xset", "-display", xvfb->Name(), "q"});
  if (r && r->exit_code == 0) {
    EXPECT_NE(r->output.find("Server does not have the DPMS Extension"), std::string::npos);
  }
}

}  // namespace
