#include "platform/x11/injector_linux.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <optional>
#include <thread>

#include "fakes/scoped_env.h"
#include "keymap/usage.h"
#include "platform/recording_handler.h"
#include "platform/x11/capture_linux.h"
#include "platform/x_server_test.h"
#include "platform/xvfb.h"
// X headers last: their macros clash with ordinary names.
#include "platform/x11/lib_linux.h"

namespace {

using testing_x11::Driver;
using testing_x11::RecordingHandler;
using testing_x11::WaitFor;
using testing_x11::Xvfb;

constexpr input::Key kKeyA{0x70004};
constexpr input::Key kKeyB{0x70005};  // the marker
constexpr unsigned kXKeyA = 30 + 8;

// The injector's output seen through the capture loop: the two sides of a
// link on one machine. The loop reports XTest input because the test allows
// it.
class X11Injector : public testing_x11::XServerTest {
 protected:
  void SetUp() override {
    XServerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    auto inj = platform::NewX11Injector(std::make_shared<platform::X11Session>());
    ASSERT_TRUE(inj);
    inj_ = std::move(*inj);
    loop_ = std::jthread([this](std::stop_token stop) { static_cast<void>(capture_->Run(h_, stop)); });
    ASSERT_TRUE(WaitFor([this] { return capture_->Do(platform::X11Request::kHotkey); }));
  }
  void TearDown() override {
    if (loop_.joinable()) {
      loop_.request_stop();
      loop_.join();
    }
  }

  // Injects the marker key and waits for it: everything injected before it
  // has then been seen. Answers the lines other than moves and the marker.
  std::vector<std::string> Seen() {
    inj_->Key(kKeyB, true);
    inj_->Key(kKeyB, false);
    EXPECT_TRUE(h_.WaitLine("key 0x070005 up"));
    std::vector<std::string> out;
    for (auto& l : h_.NonMoves()) {
      if (!l.starts_with("key 0x070005")) out.push_back(l);
    }
    h_.Clear();
    return out;
  }
  unsigned ButtonMask() {
    Window r, c;
    int rx, ry, wx, wy;
    unsigned m = 0;
    XQueryPointer(driver_->Dpy(), driver_->Root(), &r, &c, &rx, &ry, &wx, &wy, &m);
    return m;
  }
  bool KeyDown(unsigned code) {
    char keys[32];
    XQueryKeymap(driver_->Dpy(), keys);
    return keys[code / 8] & (1 << (code % 8));
  }

  RecordingHandler h_;
  std::unique_ptr<input::Injector> inj_;
  std::shared_ptr<platform::X11Capture> capture_ = platform::NewX11Capture(std::make_shared<platform::X11Session>());
  std::jthread loop_;
};

TEST_F(X11Injector, MovesThePointer) {
  inj_->MoveTo(321, 654);
  EXPECT_TRUE(h_.WaitLine("move 321,654"));
  EXPECT_EQ(driver_->Pointer(), (std::pair{321, 654}));
}

TEST_F(X11Injector, ButtonsMapToTheirXNumbers) {
  struct Case {
    input::Button button;
    unsigned x_mask;
  };
  const Case cases[] = {
      {input::Button::Left, Button1Mask}, {input::Button::Right, Button3Mask}, {input::Button::Middle, Button2Mask}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.button));
    inj_->Button(c.button, true);
    const std::string n = std::to_string(static_cast<int>(c.button));
    EXPECT_EQ(Seen(), std::vector<std::string>{"button " + n + " down"});
    EXPECT_EQ(ButtonMask() & (Button1Mask | Button2Mask | Button3Mask), c.x_mask);
    inj_->Button(c.button, false);
    EXPECT_EQ(Seen(), std::vector<std::string>{"button " + n + " up"});
  }
  inj_->Button(input::Button::X1, true);
  inj_->Button(input::Button::X1, false);
  inj_->Button(input::Button::X2, true);
  inj_->Button(input::Button::X2, false);
  EXPECT_EQ(Seen(), (std::vector<std::string>{"button 4 down", "button 4 up", "button 5 down", "button 5 up"}));
  // Values from a peer that name no button inject nothing.
  inj_->Button(static_cast<input::Button>(0), true);
  inj_->Button(static_cast<input::Button>(6), true);
  inj_->Button(static_cast<input::Button>(255), true);
  EXPECT_EQ(Seen(), std::vector<std::string>{});
}

TEST_F(X11Injector, WheelCarriesPartsOfANotchAndCapsClicks) {
  inj_->Wheel(0, 60);
  EXPECT_EQ(Seen(), std::vector<std::string>{});
  inj_->Wheel(0, 60);
  EXPECT_EQ(Seen(), std::vector<std::string>{"wheel 0,120"});
  inj_->Wheel(0, -30);
  inj_->Wheel(0, -90);  // with the pending -30: one notch down
  EXPECT_EQ(Seen(), std::vector<std::string>{"wheel 0,-120"});
  inj_->Wheel(-240, 0);
  inj_->Wheel(120, 0);
  EXPECT_EQ(Seen(), (std::vector<std::string>{"wheel -120,0", "wheel -120,0", "wheel 120,0"}));
  // 25 notches: 20 clicks, and the rest is dropped, not carried.
  inj_->Wheel(0, 3000);
  EXPECT_EQ(Seen(), std::vector<std::string>(20, "wheel 0,120"));
  inj_->Wheel(0, 119);
  EXPECT_EQ(Seen(), std::vector<std::string>{});
  // Peer values at the edges of the range neither overflow nor flood.
  inj_->Wheel(INT32_MAX, INT32_MIN);
  auto lines = Seen();
  EXPECT_EQ(lines.size(), 40u);
}

TEST_F(X11Injector, KeysAreHeldOnceAndReleasedOnDestruction) {
  inj_->Key(kKeyA, true);
  inj_->Key(kKeyA, true);  // repeated press of a held key
  EXPECT_EQ(Seen(), std::vector<std::string>{"key 0x070004 down"});
  EXPECT_TRUE(KeyDown(kXKeyA));
  inj_->Key(kKeyA, false);
  inj_->Key(kKeyA, false);  // a release of a key not held still goes out
  EXPECT_EQ(Seen(), (std::vector<std::string>{"key 0x070004 up", "key 0x070004 up"}));

  // A key without a Linux code injects nothing.
  inj_->Key(input::Key{0x70000}, true);
  inj_->Key(input::Key{0xFFFF0041}, true);
  EXPECT_EQ(Seen(), std::vector<std::string>{});

  inj_->Key(kKeyA, true);
  EXPECT_EQ(Seen(), std::vector<std::string>{"key 0x070004 down"});
  inj_.reset();
  EXPECT_TRUE(h_.WaitLine("key 0x070004 up"));
  EXPECT_TRUE(WaitFor([&] { return !KeyDown(kXKeyA); }));
}

// A node killed while a peer held Shift leaves Shift pressed on the server,
// which keeps what an XTest client pressed after the client is gone. The
// next injector lets it go before injecting anything.
TEST(X11InjectorStart, ReleasesWhatADeadInjectorHeld) {
  testing_env::ScopedEnv env;
  env.Keep("DISPLAY");
  auto xvfb = Xvfb::Start();
  if (!xvfb) GTEST_SKIP() << "Xvfb is not available";
  constexpr unsigned kXShift = 42 + 8, kXCtrl = 29 + 8;
  {
    Driver crashed(xvfb->Name());
    ASSERT_NE(crashed.Dpy(), nullptr);
    crashed.Key(kXShift, true);
    crashed.Key(kXCtrl, true);
    crashed.Button(1, true);
    crashed.Button(3, true);
  }
  Driver d(xvfb->Name());
  auto key_down = [&](unsigned code) {
    char keys[32];
    XQueryKeymap(d.Dpy(), keys);
    return (keys[code / 8] & (1 << (code % 8))) != 0;
  };
  auto buttons = [&] {
    Window r, c;
    int rx, ry, wx, wy;
    unsigned m = 0;
    XQueryPointer(d.Dpy(), d.Root(), &r, &c, &rx, &ry, &wx, &wy, &m);
    return m & (Button1Mask | Button2Mask | Button3Mask);
  };
  ASSERT_TRUE(WaitFor([&] {
    return key_down(kXShift) && key_down(kXCtrl) && buttons() == (Button1Mask | Button3Mask);
  })) << "the server let go of the dead client's input by itself";

  // Released as the injector starts, before any peer input.
  auto inj = platform::NewX11Injector(std::make_shared<platform::X11Session>());
  ASSERT_TRUE(inj);
  EXPECT_TRUE(WaitFor([&] { return !key_down(kXShift) && !key_down(kXCtrl) && buttons() == 0; }));
  // The injector works as before.
  (*inj)->MoveTo(40, 50);
  EXPECT_TRUE(WaitFor([&] { return d.Pointer() == std::pair{40, 50}; }));
  EXPECT_FALSE(key_down(kXShift));
  EXPECT_FALSE(key_down(kXCtrl));
  EXPECT_EQ(buttons(), 0u);
}

// The server goes away under a connected injector: what is injected then is
// lost without harm, and once a server is there again (DISPLAY names it) the
// injector connects to it.
TEST(X11InjectorLost, ConnectsAgainAfterTheServerWentAway) {
  ASSERT_TRUE(platform::LoadX11());
  if (!platform::X11().XSetIOErrorExitHandler) GTEST_SKIP() << "libX11 before 1.8 ends the process on a lost server";
  // The program ignores SIGPIPE; a write to the lost server raises it.
  std::signal(SIGPIPE, SIG_IGN);
  testing_env::ScopedEnv env;
  env.Keep("DISPLAY");
  auto first = Xvfb::Start();
  if (!first) GTEST_SKIP() << "Xvfb is not available";
  auto inj = platform::NewX11Injector(std::make_shared<platform::X11Session>());
  ASSERT_TRUE(inj);
  {
    Driver d(first->Name());
    (*inj)->MoveTo(10, 20);
    EXPECT_TRUE(WaitFor([&] { return d.Pointer() == std::pair{10, 20}; }));
  }
  first.reset();
  // From here until the next server DISPLAY names none. A test running
  // beside this one may start its own server under the freed name at once;
  // if that server ended while the injector was still opening its connection
  // to it, libX11 would end this whole program (a connection gets its own
  // exit handler only once it is open).
  unsetenv("DISPLAY");
  for (int i = 0; i < 3; ++i) {
    (*inj)->MoveTo(30 + i, 40);
    (*inj)->Button(input::Button::Left, true);
    (*inj)->Button(input::Button::Left, false);
    (*inj)->Key(kKeyA, true);
    (*inj)->Key(kKeyA, false);
    (*inj)->Wheel(0, 120);
  }

  auto second = Xvfb::Start();
  ASSERT_TRUE(second);
  Driver d(second->Name());
  ASSERT_NE(d.Dpy(), nullptr);
  EXPECT_TRUE(WaitFor([&] {
    (*inj)->MoveTo(77, 88);
    return d.Pointer() == std::pair{77, 88};
  }));
  // Keys work on the new connection too, and are released on destruction.
  (*inj)->Key(kKeyA, true);
  EXPECT_TRUE(WaitFor([&] {
    char keys[32];
    XQueryKeymap(d.Dpy(), keys);
    return (keys[kXKeyA / 8] & (1 << (kXKeyA % 8))) != 0;
  }));
  inj->reset();
  EXPECT_TRUE(WaitFor([&] {
    char keys[32];
    XQueryKeymap(d.Dpy(), keys);
    return (keys[kXKeyA / 8] & (1 << (kXKeyA % 8))) == 0;
  }));
}

TEST(X11InjectorNoDisplay, DoesNothingAndConnectsLater) {
  testing_env::ScopedEnv env("DISPLAY", nullptr);
  auto inj = platform::NewX11Injector(std::make_shared<platform::X11Session>());
  ASSERT_TRUE(inj);
  (*inj)->MoveTo(10, 10);
  (*inj)->Key(kKeyA, true);
  (*inj)->Button(input::Button::Left, true);
  (*inj)->Wheel(0, 120);

  auto xvfb = Xvfb::Start();
  if (!xvfb) GTEST_SKIP() << "Xvfb is not available";
  Driver d(xvfb->Name());
  // Nothing was kept from the calls above; the next one connects.
  (*inj)->MoveTo(77, 88);
  EXPECT_TRUE(WaitFor([&] { return d.Pointer() == std::pair{77, 88}; }));
}

}  // namespace
