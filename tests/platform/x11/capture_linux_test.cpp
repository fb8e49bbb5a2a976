#include "platform/x11/capture_linux.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "fakes/scoped_env.h"
#include "i18n/i18n.h"
#include "keymap/usage.h"
#include "platform/capture_run.h"
#include "platform/recording_handler.h"
#include "platform/x_server_test.h"
#include "platform/xvfb.h"
// X headers last: their macros clash with ordinary names.
#include <X11/extensions/XInput2.h>

namespace {

using testing_x11::Driver;
using testing_x11::RecordingHandler;
using testing_x11::WaitFor;
using testing_x11::Xvfb;

constexpr unsigned kKeyA = 30 + 8;  // X key codes: evdev code + 8
constexpr unsigned kKeyB = 48 + 8;
constexpr unsigned kKeyCtrl = 29 + 8;
constexpr unsigned kKeyF12 = 88 + 8;

// The capture object under test, shared by a test and its loop runs; each
// test starts with a fresh one (the default hotkey, no loop).
std::shared_ptr<platform::X11Capture> g_capture;
platform::X11Capture* Capture() {
  if (!g_capture) g_capture = platform::NewX11Capture(std::make_shared<platform::X11Session>());
  return g_capture.get();
}

// The capture loop under test on a thread of its own.
class LoopRun : public testing_x11::CaptureRun {
 public:
  explicit LoopRun(input::Handler& h) : CaptureRun(h, *Capture()) {}
};

class X11Capture : public testing_x11::XServerTest {
 protected:
  void TearDown() override { g_capture.reset(); }

  // Makes sure the loop has read everything the server sent it so far: two
  // warps applied one after the other need at least one full round between.
  void Barrier() {
    for (int i = 0; i < 2; ++i) {
      Capture()->Do(platform::X11Request::kWarp, 3 + i, 3);
      ASSERT_TRUE(PointerAt(3 + i, 3));
    }
  }
};

TEST_F(X11Capture, RawInputReachesTheHandler) {
  RecordingHandler h;
  LoopRun loop(h);
  ASSERT_TRUE(loop.Started());

  driver_->Move(500, 400);
  EXPECT_TRUE(h.WaitLine("move 500,400"));
  driver_->Key(kKeyA, true);
  driver_->Key(kKeyA, false);
  EXPECT_TRUE(h.WaitLine("key 0x070004 down"));
  EXPECT_TRUE(h.WaitLine("key 0x070004 up"));

  struct Case {
    unsigned x_button;
    std::vector<std::string> want;  // after a press and a release
  };
  const Case cases[] = {
      {1, {"button 1 down", "button 1 up"}},
      {2, {"button 3 down", "button 3 up"}},
      {3, {"button 2 down", "button 2 up"}},
      {8, {"button 4 down", "button 4 up"}},
      {9, {"button 5 down", "button 5 up"}},
      {4, {"wheel 0,120"}},
      {5, {"wheel 0,-120"}},
      {6, {"wheel -120,0"}},
      {7, {"wheel 120,0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x_button);
    h.Clear();
    driver_->Button(c.x_button, true);
    driver_->Button(c.x_button, false);
    Barrier();
    EXPECT_EQ(h.NonMoves(), c.want);
  }
  EXPECT_EQ(loop.Stop(), "");
}

// The capture, injector and desktop of a run share one X11 session, which
// lets one capture loop run at a time: a second one would fight the first
// over the grabs and the XInput selection.
TEST_F(X11Capture, OneLoopAtATimePerSession) {
  auto session = std::make_shared<platform::X11Session>();
  g_capture = platform::NewX11Capture(session);
  RecordingHandler h;
  LoopRun loop(h);
  ASSERT_TRUE(loop.Started());

  std::shared_ptr<platform::X11Capture> other = platform::NewX11Capture(session);
  RecordingHandler h2;
  std::stop_source never;
  auto second = other->Run(h2, never.get_token());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().Text(), i18n::T("입력 감지가 이미 실행 중입니다"));

  // Once the first loop has ended, the session takes the next one.
  EXPECT_EQ(loop.Stop(), "");
  testing_x11::CaptureRun again(h2, *other);
  ASSERT_TRUE(again.Started());
  EXPECT_EQ(again.Stop(), "");
}

TEST_F(X11Capture, InjectedInputIsIgnoredUnlessAllowed) {
  testing_env::ScopedEnv env("KESTRELPASS_X11_ALLOW_XTEST", nullptr);
  RecordingHandler h;
  LoopRun loop(h);
  ASSERT_TRUE(loop.Started());
  driver_->Move(700, 300);
  driver_->Key(kKeyA, true);
  driver_->Key(kKeyA, false);
  driver_->Button(1, true);
  driver_->Button(1, false);
  Barrier();
  EXPECT_EQ(h.Lines(), std::vector<std::string>{});
}

// Input is watched per device: a keyboard and pointer that appear while the
// loop runs (here a new master pair, whose devices the driver then types
// through) are watched from then on.
TEST_F(X11Capture, ADeviceAddedLaterIsWatched) {
  RecordingHandler h;
  LoopRun loop(h);
  ASSERT_TRUE(loop.Started());
  Barrier();
  Display* d = driver_->Dpy();
  XIAddMasterInfo add{};
  add.type = XIAddMaster;
  add.name = const_cast<char*>("late");
  add.send_core = True;
  add.enable = True;
  ASSERT_EQ(XIChangeHierarchy(d, reinterpret_cast<XIAnyHierarchyChangeInfo*>(&add), 1), Success);
  XSync(d, False);
  int pointer = 0, n = 0;
  XIDeviceInfo* devs = XIQueryDevice(d, XIAllMasterDevices, &n);
  for (int i = 0; i < n; ++i) {
    if (devs[i].use == XIMasterPointer && std::string(devs[i].name) == "late pointer") pointer = devs[i].deviceid;
  }
  XIFreeDeviceInfo(devs);
  ASSERT_NE(pointer, 0);
  // The loop has read the change (and so selected the new devices) once it
  // has applied the warps that follow it.
  Barrier();
  // The driver's XTest input now goes through the new pair's devices.
  ASSERT_EQ(XISetClientPointer(d, None, pointer), Success);
  XSync(d, False);
  h.Clear();
  // The loop selects the new devices when it reads the hierarchy change,
  // which may come after the first key: type until one is seen.
  EXPECT_TRUE(WaitFor([&] {
    driver_->Key(kKeyB, true);
    driver_->Key(kKeyB, false);
    return h.WaitLine("key 0x070005 up", std::chrono::milliseconds(20));
  }));
  EXPECT_TRUE(h.WaitLine("key 0x070005 down"));
  EXPECT_EQ(loop.Stop(), "");
}

// A master pair created on the test's server (its own XTest devices come
// with it), removed again at the end so that later tests see the usual
// hierarchy.
class ExtraMaster {
 public:
  ExtraMaster(Display* d, const char* name) : d_(d) {
    XIAddMasterInfo add{};
    add.type = XIAddMaster;
    add.name = const_cast<char*>(name);
    add.send_core = True;
    add.enable = True;
    if (XIChangeHierarchy(d, reinterpret_cast<XIAnyHierarchyChangeInfo*>(&add), 1) != Success) return;
    XSync(d, False);
    const std::string want = std::string(name) + " pointer";
    int n = 0;
    XIDeviceInfo* devs = XIQueryDevice(d, XIAllMasterDevices, &n);
    for (int i = 0; devs && i < n; ++i) {
      if (devs[i].use == XIMasterPointer && want == devs[i].name) pointer_ = devs[i].deviceid;
    }
    if (devs) XIFreeDeviceInfo(devs);
  }
  ~ExtraMaster() {
    if (pointer_ == 0) return;
    XIRemoveMasterInfo remove{};
    remove.type = XIRemoveMaster;
    remove.deviceid = pointer_;
    remove.return_mode = XIFloating;
    XIChangeHierarchy(d_, reinterpret_cast<XIAnyHierarchyChangeInfo*>(&remove), 1);
    XSync(d_, False);
  }
  int Pointer() const { return pointer_; }

 private:
  Display* d_;
  int pointer_ = 0;
};

// Raw input is selected per device, so what the main XTest device injects
// (a peer's input on a controlled computer) never reaches the loop, not even
// to be dropped, while a device that joins later is watched once the
// hierarchy changes. The loop here takes only the main XTest devices for
// injected ones, so the new master's XTest pointer can stand in for a mouse
// plugged in while it runs.
TEST_F(X11Capture, InjectedMotionDoesNotReachTheLoopButALaterDeviceDoes) {
  g_capture = platform::NewX11Capture(std::make_shared<platform::X11Session>(),
                                      [](std::string_view name) { return name.starts_with("Virtual core XTEST"); });
  RecordingHandler h;
  LoopRun loop(h);
  ASSERT_TRUE(loop.Started());
  Barrier();

  ExtraMaster plugged(driver_->Dpy(), "plugged");
  ASSERT_NE(plugged.Pointer(), 0);
  Driver mouse(xvfb_->Name());
  ASSERT_NE(mouse.Dpy(), nullptr);
  ASSERT_EQ(XISetClientPointer(mouse.Dpy(), None, plugged.Pointer()), Success);
  XSync(mouse.Dpy(), False);

  // The loop selects the new device when it reads the hierarchy change, which
  // may come after the first moves: move until one is seen.
  const uint64_t seen = g_capture->Counts().raw_events;
  int step = 0;
  ASSERT_TRUE(WaitFor([&] {
    mouse.Move(100 + (++step % 50), 100);
    return g_capture->Counts().raw_events > seen;
  }));
  EXPECT_FALSE(h.WaitLast("move ").empty());
  // Moves sent while the first was on its way may still arrive: count from
  // once they all have.
  XSync(mouse.Dpy(), False);
  for (uint64_t last = ~uint64_t{0}; last != g_capture->Counts().raw_events;) {
    last = g_capture->Counts().raw_events;
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }

  // The server handles the two clients' requests in the order they are
  // synced here, and delivers to the loop in that order: once the plugged
  // mouse's move has arrived, every event of the injected moves before it
  // would have arrived too.
  const platform::X11LoopCounts before = g_capture->Counts();
  constexpr int kInjected = 50;
  for (int i = 0; i < kInjected; ++i) driver_->Move(300 + i, 200);
  mouse.Move(400, 300);
  ASSERT_TRUE(WaitFor([&] { return g_capture->Counts().raw_events > before.raw_events; }));
  const platform::X11LoopCounts after = g_capture->Counts();
  EXPECT_EQ(after.raw_events - before.raw_events, 1u);
  // One wake-up for the plugged mouse's move; a second at most when the
  // event arrived in two reads.
  EXPECT_LE(after.wakes - before.wakes, 2u);
  EXPECT_EQ(loop.Stop(), "");
}

TEST_F(X11Capture, CaptureParksAndReportsRelativeMotion) {
  RecordingHandler h;
  LoopRun loop(h);
  ASSERT_TRUE(loop.Started());
  ASSERT_TRUE(PointerFree());

  ASSERT_TRUE(Capture()->Do(platform::X11Request::kGrab, 960, 540));
  ASSERT_TRUE(PointerAt(960, 540));
  ASSERT_TRUE(WaitFor([&] { return !PointerFree(); }));
  EXPECT_TRUE(WaitFor([&] { return !KeyboardFree(); }));
  h.Clear();

  driver_->Move(990, 540);
  EXPECT_TRUE(h.WaitLine("move 990,540"));
  // 100 pixels from the park point: the pointer may stay there.
  driver_->Move(960, 640);
  EXPECT_TRUE(h.WaitLine("move 930,640"));
  // 101 pixels: reported, then the pointer is put back.
  driver_->Move(960, 641);
  EXPECT_TRUE(h.WaitLine("move 960,541"));
  EXPECT_TRUE(PointerAt(960, 540));
  // The pointer's return to the park point is no motion of the user's.
  driver_->Move(965, 540);
  EXPECT_TRUE(h.WaitLine("move 965,540"));
  EXPECT_EQ(h.Lines(), (std::vector<std::string>{"move 990,540", "move 930,640", "move 960,541", "move 965,540"}));

  // Keys and buttons come from the grab, once each.
  h.Clear();
  driver_->Key(kKeyA, true);
  driver_->Key(kKeyA, false);
  driver_->Button(3, true);
  driver_->Button(3, false);
  // A marker key: once it is seen, everything sent before it was handled.
  driver_->Key(kKeyB, true);
  driver_->Key(kKeyB, false);
  ASSERT_TRUE(h.WaitLine("key 0x070005 up"));
  EXPECT_EQ(h.NonMoves(), (std::vector<std::string>{"key 0x070004 down", "key 0x070004 up", "button 2 down",
                                                    "button 2 up", "key 0x070005 down", "key 0x070005 up"}));

  // A second grab only moves the park point.
  ASSERT_TRUE(Capture()->Do(platform::X11Request::kGrab, 100, 100));
  ASSERT_TRUE(PointerAt(100, 100));
  EXPECT_FALSE(PointerFree());

  ASSERT_TRUE(Capture()->Do(platform::X11Request::kRelease));
  EXPECT_TRUE(WaitFor([&] { return PointerFree() && KeyboardFree(); }));
  // Released: the pointer stays and motion is absolute again.
  EXPECT_EQ(driver_->Pointer(), (std::pair{100, 100}));
  driver_->Move(1200, 800);
  EXPECT_TRUE(h.WaitLine("move 1200,800"));
}

// Captures as the Controller does at an edge: from inside the report of the
// motion that reached it, on the loop's thread, with input made a moment
// before still unread.
class CrossingHandler : public RecordingHandler {
 public:
  explicit CrossingHandler(std::function<void()> cross) : cross_(std::move(cross)) {}
  bool OnMouseMove(std::int32_t x, std::int32_t y) override {
    RecordingHandler::OnMouseMove(x, y);
    if (armed_.exchange(false)) cross_();
    return false;
  }
  void Arm() { armed_ = true; }

 private:
  std::function<void()> cross_;
  std::atomic<bool> armed_{false};
};

TEST_F(X11Capture, MotionMadeBeforeTheGrabIsNotRemoteMotion) {
  // A connection of its own for the loop's thread, which moves the pointer
  // while the test thread waits.
  Driver late(xvfb_->Name());
  ASSERT_NE(late.Dpy(), nullptr);
  CrossingHandler h([&] {
    // An absolute XTest move: its raw event reaches the loop before the
    // grab request does, but is read after it.
    late.Move(700, 300);
    Capture()->Do(platform::X11Request::kGrab, 960, 540);
  });
  LoopRun loop(h);
  ASSERT_TRUE(loop.Started());
  Barrier();  // the pointer away from both places it is moved to
  h.Clear();
  h.Arm();
  driver_->Move(500, 400);
  ASSERT_TRUE(h.WaitLine("move 500,400"));
  ASSERT_TRUE(PointerAt(960, 540));
  ASSERT_TRUE(WaitFor([&] { return !PointerFree(); }));

  // The first motion under the capture is reported as it is, and nothing of
  // the earlier move is.
  driver_->Move(990, 545);
  EXPECT_TRUE(h.WaitLine("move 990,545"));
  EXPECT_EQ(h.Lines(), (std::vector<std::string>{"move 500,400", "move 990,545"}));
  ASSERT_TRUE(Capture()->Do(platform::X11Request::kRelease));
  EXPECT_TRUE(WaitFor([&] { return PointerFree() && KeyboardFree(); }));
}

TEST_F(X11Capture, StoppingWhileCapturedLeavesNoGrab) {
  RecordingHandler h;
  {
    LoopRun loop(h);
    ASSERT_TRUE(loop.Started());
    ASSERT_TRUE(Capture()->Do(platform::X11Request::kGrab, 500, 500));
    ASSERT_TRUE(WaitFor([&] { return !PointerFree(); }));
    EXPECT_EQ(loop.Stop(), "");
  }
  EXPECT_TRUE(PointerFree());
  EXPECT_TRUE(KeyboardFree());
  EXPECT_FALSE(Capture()->Do(platform::X11Request::kGrab, 1, 1));
}

TEST_F(X11Capture, GrabHeldByAnotherClientReturnsHome) {
  RecordingHandler h;
  LoopRun loop(h);
  ASSERT_TRUE(loop.Started());
  ASSERT_EQ(XGrabPointer(driver_->Dpy(), driver_->Root(), False, ButtonPressMask, GrabModeAsync, GrabModeAsync, None,
                         None, CurrentTime),
            GrabSuccess);
  XSync(driver_->Dpy(), False);

  ASSERT_TRUE(Capture()->Do(platform::X11Request::kGrab, 960, 540));
  EXPECT_TRUE(h.WaitLine("return-home"));
  // The Controller answers with a release; nothing of the grab is left.
  ASSERT_TRUE(Capture()->Do(platform::X11Request::kRelease));
  XUngrabPointer(driver_->Dpy(), CurrentTime);
  XSync(driver_->Dpy(), False);
  Barrier();
  EXPECT_TRUE(PointerFree());
  EXPECT_TRUE(KeyboardFree());
}

TEST_F(X11Capture, HotkeyIsSeenWhileAnotherWindowHasFocus) {
  Display* d = driver_->Dpy();
  Window w = XCreateSimpleWindow(d, driver_->Root(), 0, 0, 200, 200, 0, 0, 0);
  XSelectInput(d, w, KeyPressMask | StructureNotifyMask);
  XMapWindow(d, w);
  XSync(d, False);
  XSetInputFocus(d, w, RevertToParent, CurrentTime);
  XSync(d, False);

  // The F12 presses that reached the helper window.
  auto window_f12 = [&] {
    XSync(d, False);
    int n = 0;
    XEvent ev;
    while (XPending(d)) {
      XNextEvent(d, &ev);
      if (ev.type == KeyPress && ev.xkey.keycode == kKeyF12) ++n;
    }
    return n;
  };
  auto press_ctrl_f12 = [&] {
    driver_->Key(kKeyCtrl, true);
    driver_->Key(kKeyF12, true);
    driver_->Key(kKeyF12, false);
    driver_->Key(kKeyCtrl, false);
  };

  RecordingHandler h;
  LoopRun loop(h);
  ASSERT_TRUE(loop.Started());
  window_f12();
  press_ctrl_f12();
  EXPECT_TRUE(h.WaitLine("key 0x070045 down"));
  Barrier();
  EXPECT_EQ(window_f12(), 0) << "the hotkey reached the focused window";

  // Another hotkey: Ctrl+F12 is given back to the desktop.
  Capture()->SetHotkey(core::ModAlt, keymap::Kb(0x44));
  Barrier();
  press_ctrl_f12();
  Barrier();
  EXPECT_EQ(window_f12(), 1);
  // A hotkey without modifiers is not grabbed.
  Capture()->SetHotkey(0, keymap::kF12);
  Barrier();
  driver_->Key(kKeyF12, true);
  driver_->Key(kKeyF12, false);
  Barrier();
  EXPECT_EQ(window_f12(), 1);
  XDestroyWindow(d, w);
}

// Comes home as the Controller does on the hotkey: from inside the report
// of the hotkey's press, with the hotkey still held.
class HomeOnF12 : public RecordingHandler {
 public:
  bool OnKey(const input::Key& key, bool down) override {
    RecordingHandler::OnKey(key, down);
    if (key.usage == keymap::kF12 && down) Capture()->Do(platform::X11Request::kRelease);
    return false;
  }
};

TEST_F(X11Capture, TheHotkeyThatEndsACaptureStaysWithTheProgram) {
  Display* d = driver_->Dpy();
  Window w = XCreateSimpleWindow(d, driver_->Root(), 0, 0, 1920, 1080, 0, 0, 0);
  XSelectInput(d, w, KeyPressMask | KeyReleaseMask);
  XMapWindow(d, w);
  XSync(d, False);
  XSetInputFocus(d, w, RevertToParent, CurrentTime);
  XSync(d, False);
  // The key events that reached the focused window.
  auto window_keys = [&] {
    XSync(d, False);
    std::vector<std::string> got;
    XEvent ev;
    while (XPending(d)) {
      XNextEvent(d, &ev);
      if (ev.type == KeyPress || ev.type == KeyRelease) {
        got.push_back(std::to_string(ev.xkey.keycode) + (ev.type == KeyPress ? " down" : " up"));
      }
    }
    return got;
  };

  HomeOnF12 h;
  LoopRun loop(h);
  ASSERT_TRUE(loop.Started());
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(Capture()->Do(platform::X11Request::kGrab, 960, 540));
    ASSERT_TRUE(WaitFor([&] { return !PointerFree() && !KeyboardFree(); }));
    window_keys();
    h.Clear();

    driver_->Key(kKeyCtrl, true);
    driver_->Key(kKeyF12, true);
    // Home: the pointer is given back at once, the keyboard not while the
    // hotkey is held.
    ASSERT_TRUE(h.WaitLine("key 0x070045 down"));
    ASSERT_TRUE(WaitFor([&] { return PointerFree(); }));
    EXPECT_FALSE(KeyboardFree());
    driver_->Key(kKeyF12, false);
    EXPECT_FALSE(KeyboardFree());
    driver_->Key(kKeyCtrl, false);
    EXPECT_TRUE(WaitFor([&] { return KeyboardFree(); }));
    Barrier();
    EXPECT_EQ(window_keys(), std::vector<std::string>{}) << "half of the hotkey reached the focused window";
    EXPECT_EQ(h.NonMoves(), (std::vector<std::string>{"key 0x0700e0 down", "key 0x070045 down", "key 0x070045 up",
                                                      "key 0x0700e0 up"}));

    // Typing at home reaches the window again, whole.
    driver_->Key(kKeyA, true);
    driver_->Key(kKeyA, false);
    Barrier();
    EXPECT_EQ(window_keys(),
              (std::vector<std::string>{std::to_string(kKeyA) + " down", std::to_string(kKeyA) + " up"}));
  }
  XDestroyWindow(d, w);
  EXPECT_EQ(loop.Stop(), "");
}

TEST_F(X11Capture, WithoutDisplayTheRunFailsAndRequestsAreRefused) {
  EXPECT_FALSE(Capture()->Do(platform::X11Request::kWarp, 1, 1));
  testing_env::ScopedEnv env("DISPLAY", nullptr);
  RecordingHandler h;
  auto r = Capture()->Run(h, std::stop_token{});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), i18n::T("X 화면에 연결하지 못했습니다(DISPLAY 확인)"));
}

}  // namespace

namespace {

// A server restart or a logout ends the run with an error, never the process.
TEST(X11CaptureLost, ServerGoingAwayEndsTheRun) {
  // The program ignores SIGPIPE from its first step; so does this test, whose
  // capture may still write to the connection of the server it ends.
  std::signal(SIGPIPE, SIG_IGN);
  auto xvfb = Xvfb::Start();
  if (!xvfb) GTEST_SKIP() << "Xvfb is not available";
  RecordingHandler h;
  LoopRun loop(h);
  ASSERT_TRUE(loop.Started());
  ASSERT_TRUE(Capture()->Do(platform::X11Request::kGrab, 10, 10));
  xvfb.reset();
  EXPECT_TRUE(WaitFor([&] { return loop.Ended(); }));
  EXPECT_EQ(loop.Stop(), i18n::T("X 화면과의 연결이 끊어졌습니다"));
  EXPECT_FALSE(Capture()->Do(platform::X11Request::kRelease));
}

}  // namespace
