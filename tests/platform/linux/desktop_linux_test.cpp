// The Linux desktops on a private X server: which back end does the work,
// and that the work reaches the server.
#include "platform/linux/desktop_linux.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/hotkey.h"
#include "fakes/scoped_env.h"
#include "i18n/i18n.h"
#include "platform/capture_run.h"
#include "platform/linux/backend_linux.h"
#include "platform/linux/bind_linux.h"
#include "platform/linux/capture_choice_linux.h"
#include "platform/linux/fake_bus_linux.h"
#include "platform/linux/process_linux.h"
#include "platform/recording_handler.h"
#include "platform/wayland/wayland_linux.h"
#include "platform/x11/capture_linux.h"
#include "platform/x_server_test.h"
#include "platform/xvfb.h"

namespace {

using testing_env::ScopedEnv;
using testing_x11::Driver;
using testing_x11::RecordingHandler;
using testing_x11::WaitFor;
using testing_x11::Xvfb;

// The capture chosen for this session, which on this X server must be the
// X11 one.
std::shared_ptr<platform::X11Capture> ChosenX11() {
  return std::dynamic_pointer_cast<platform::X11Capture>(
      platform::ChooseLinuxCapture(false, std::make_shared<platform::X11Session>()).capture);
}

// The desktop a run on the back end of the moment gets, without its
// clipboard.
std::shared_ptr<desktop::Desktop> DesktopNow(std::shared_ptr<platform::X11Session> session = nullptr) {
  if (!session) session = std::make_shared<platform::X11Session>();
  return platform::NewLinuxDesktop(platform::Backend(), std::move(session), {.clipboard = false});
}

class Desktop : public testing_x11::XServerTest {
 protected:
  static void SetUpTestSuite() { xvfb_ = Xvfb::Start({}, "1280x1024x24").release(); }
  void SetUp() override {
    env_.Unset("KESTRELPASS_BACKEND").Unset("WAYLAND_DISPLAY").Unset("XDG_SESSION_TYPE");
    XServerTest::SetUp();
  }
};

TEST_F(Desktop, X11ServesTheChecksAndQueries) {
  EXPECT_TRUE(platform::Supported());
  auto desk = DesktopNow();
  EXPECT_EQ(desk->Monitors(), (geom::Desktop{geom::Rect{0, 0, 1280, 1024}}));
  EXPECT_EQ(platform::DisplayReportOf(platform::MonitorsOf(platform::Backend())),
            std::vector<std::string>{i18n::Tf("모니터 %d  (%d,%d) %d×%d", 1, 0, 0, 1280, 1024)});
  EXPECT_EQ(platform::DisplayDetailsOf(platform::Backend()),
            std::vector<std::string>{i18n::Tf("화면 방식: %s, %s", "x11", "amd64")});

  driver_->Move(300, 400);
  EXPECT_EQ(desk->CursorPos(), (geom::Point{300, 400}));
  // Xvfb has DPMS and starts with the display on.
  EXPECT_FALSE(desk->DisplayAsleep());
  EXPECT_FALSE(desk->IdleTime());
}

TEST_F(Desktop, TheInjectorIsTheX11One) {
  auto injector = platform::NewInjector(platform::Backend(), std::make_shared<platform::X11Session>());
  ASSERT_NE(injector, nullptr);
  EXPECT_EQ(dynamic_cast<platform::NopInjector*>(injector.get()), nullptr);
  injector->MoveTo(50, 60);
  EXPECT_TRUE(PointerAt(50, 60));
}

TEST_F(Desktop, WarpsGoStraightWithoutALoopAndThroughARunningOne) {
  std::shared_ptr<platform::X11Capture> capture = ChosenX11();
  ASSERT_NE(capture, nullptr);
  // No capture loop: the query connection moves the pointer.
  capture->Warp(10, 20);
  EXPECT_TRUE(PointerAt(10, 20));
  capture->Warp(30, 40);
  EXPECT_TRUE(PointerAt(30, 40));
  // Capture requests without a loop are dropped, not kept for later.
  capture->Grab(640, 512);

  RecordingHandler h;
  testing_x11::CaptureRun run(h, *capture);
  ASSERT_TRUE(run.Started());
  EXPECT_TRUE(PointerFree());
  capture->Warp(500, 600);
  EXPECT_TRUE(PointerAt(500, 600));

  capture->Grab(640, 512);
  EXPECT_TRUE(PointerAt(640, 512));
  EXPECT_TRUE(WaitFor([&] { return !PointerFree(); }));
  capture->Release();
  EXPECT_TRUE(WaitFor([&] { return PointerFree(); }));

  EXPECT_EQ(run.Stop(), "");
}

TEST_F(Desktop, AWaylandSessionUsesTheXListButNothingElseOfX11) {
  env_.Set("WAYLAND_DISPLAY", "wayland-kp-test");
  // A session bus on which no desktop portal runs.
  testing_bus::PrivateBus bus(testing_bus::Kind::kSession);
  ASSERT_TRUE(bus.Ok());
  auto session = std::make_shared<platform::X11Session>();
  auto desk = DesktopNow(session);
  // The portal has no zones yet: the X server of the session gives the list.
  EXPECT_EQ(desk->Monitors(), (geom::Desktop{geom::Rect{0, 0, 1280, 1024}}));
  // The pointer and the display are the compositor's, not the X server's.
  driver_->Move(300, 400);
  EXPECT_EQ(desk->CursorPos(), std::nullopt);
  // Injection goes through the portal, never through the X server.
  auto injector = platform::NewInjector(platform::Backend(), session);
  EXPECT_EQ(dynamic_cast<platform::NopInjector*>(injector.get()), nullptr);
  injector->MoveTo(5, 5);
  const platform::CaptureChoice choice = platform::ChooseLinuxCapture(false, session);
  EXPECT_EQ(choice.name, "wayland");
  choice.capture->Warp(20, 20);
  RecordingHandler h;
  std::stop_source never;
  auto run = choice.capture->Run(h, never.get_token());
  ASSERT_FALSE(run);
  EXPECT_TRUE(run.error().Is(platform::kErrWaylandUnavailable));
  EXPECT_EQ(driver_->Pointer(), (std::pair{300, 400}));

  // The Wayland run's desktop stays Wayland's whatever the environment
  // says later; a run with X11 forced on that session gets X11's.
  env_.Set("KESTRELPASS_BACKEND", "x11");
  EXPECT_EQ(desk->CursorPos(), std::nullopt);
  EXPECT_EQ(DesktopNow()->CursorPos(), (geom::Point{300, 400}));
  EXPECT_TRUE(platform::Supported());
}

TEST_F(Desktop, HotkeyModifiersOutsideTheKnownThreeAreDropped) {
  struct Case {
    uint32_t mods;
    uint8_t want;
  };
  const Case cases[] = {
      {core::ModCtrl, core::ModCtrl},
      {core::ModCtrl | core::ModAlt | core::ModShift, core::ModCtrl | core::ModAlt | core::ModShift},
      // Narrowed by a cast, these would read as other modifiers.
      {0x100 | core::ModAlt, core::ModAlt},
      {0x108, 0},
  };
  std::shared_ptr<platform::X11Capture> capture = ChosenX11();
  ASSERT_NE(capture, nullptr);
  for (const Case& c : cases) {
    capture->SetHotkey(c.mods, 0x70045);
    EXPECT_EQ(capture->Hotkey(), (core::Hotkey{c.want, 0x70045})) << c.mods;
  }
}

}  // namespace

namespace {

// An Xvfb on the given display, ready for clients; nothing when it does not
// come up. The display must answer while this server runs: one that ended
// (another server holds the number) answers for nobody here.
std::optional<platform::Child> XvfbAt(const std::string& name, const std::string& screen) {
  auto child = platform::StartProcess({"Xvfb", name, "-screen", "0", screen, "-nolisten", "tcp", "-noreset"});
  if (!child) return std::nullopt;
  bool ended = false;
  const bool up = WaitFor(
      [&] {
        ended = child->TryWait().has_value();
        return ended || Driver(name).Dpy() != nullptr;
      },
      std::chrono::milliseconds(30000));
  if (!up || ended || child->TryWait()) {
    child->Terminate();
    child->Wait();
    return std::nullopt;
  }
  return std::move(*child);
}

// A display number that no X server uses, held for this test by a lock of
// the tests' own: copies of the test running at once each take another
// number, where looking for a free one alone would let two take the same.
class FreeDisplay {
 public:
  FreeDisplay() {
    // Far above the numbers that -displayfd hands out from 0 upward.
    for (int n = 700; n < 900 && fd_ < 0; ++n) {
      const std::string x = std::to_string(n);
      const int fd = ::open(("/tmp/.kp-test-display-" + x).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      if (fd < 0) continue;
      if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || access(("/tmp/.X" + x + "-lock").c_str(), F_OK) == 0 ||
          access(("/tmp/.X11-unix/X" + x).c_str(), F_OK) == 0) {
        ::close(fd);
        continue;
      }
      fd_ = fd;
      name_ = ":" + x;
    }
  }
  ~FreeDisplay() {
    if (fd_ >= 0) ::close(fd_);
  }
  FreeDisplay(const FreeDisplay&) = delete;
  FreeDisplay& operator=(const FreeDisplay&) = delete;
  // ":N", or empty when no number was free.
  const std::string& Name() const { return name_; }

 private:
  int fd_ = -1;
  std::string name_;
};

// An X server restarted under the same display name (a new login) is asked
// at once: the first query after the restart is not lost on the old
// connection.
TEST(DesktopRestart, MonitorsFollowAServerRestartedUnderTheSameName) {
  if (!platform::LookPath("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  // Held until the end, so that no server of a test running beside this one
  // takes the number between the two servers.
  const FreeDisplay display;
  const std::string& name = display.Name();
  ASSERT_FALSE(name.empty());
  ScopedEnv env;
  env.Set("DISPLAY", name).Unset("KESTRELPASS_BACKEND").Unset("WAYLAND_DISPLAY").Unset("XDG_SESSION_TYPE");

  auto first = XvfbAt(name, "1280x1024x24");
  ASSERT_TRUE(first);
  // One desktop across both servers, as a run keeps one.
  auto desk = DesktopNow();
  EXPECT_EQ(desk->Monitors(), (geom::Desktop{geom::Rect{0, 0, 1280, 1024}}));
  first->Terminate();
  first->Wait();

  auto second = XvfbAt(name, "800x600x24");
  ASSERT_TRUE(second);
  EXPECT_EQ(desk->Monitors(), (geom::Desktop{geom::Rect{0, 0, 800, 600}}));
  EXPECT_TRUE(platform::Supported());
  second->Terminate();
  second->Wait();
}

}  // namespace
