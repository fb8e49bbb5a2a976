#include "platform/wayland/capture_linux.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "ei/fake_eis.h"
#include "platform/linux/eis_script_linux.h"
#include "platform/linux/fake_portal_linux.h"
#include "platform/linux/portal_linux.h"
#include "platform/recording_handler.h"
#include "platform/wayland/wayland_linux.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using ei::testing::FakeEis;
using testing_bus::FakePortal;

// Stands in for the Controller: a move onto the right edge takes control
// with the park point in the middle of the screen.
class EdgeController : public testing_x11::RecordingHandler {
 public:
  bool OnMouseMove(std::int32_t x, std::int32_t y) override {
    // Control is taken before the move is recorded, so a test that saw the
    // move may send captured input at once.
    if (!captured_ && x >= 1919) {
      captured_ = true;
      capture_->Grab(960, 540);
    }
    RecordingHandler::OnMouseMove(x, y);
    return false;
  }
  // Control is given back before the return is recorded, so a test that saw
  // the return finds control home.
  void ReturnHome() override {
    captured_ = false;
    capture_->Release();
    RecordingHandler::ReturnHome();
  }
  std::atomic<bool> captured_{false};
  input::Capture* capture_ = nullptr;
};

class WlCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bus_.Ok());
    ASSERT_TRUE(fake_.Ok());
    fake_.SetVersion("org.freedesktop.portal.InputCapture", 1);
    fake_.SetZones({{1920, 1080, 0, 0}}, 4);
  }
  void TearDown() override { StopRun(); }

  // A capture with the test's clock and the right edge as its only barrier.
  std::shared_ptr<input::Capture> Make(base::Duration echo = 0ms) {
    WlCaptureOptions o;
    o.clock = &clock_;
    o.echo = echo;
    capture_ = NewWaylandCapture(state_, o);
    capture_->SetEdgeSource([] { return std::vector<geom::Segment>{{geom::Right, 1920, 0, 1080}}; });
    handler_.capture_ = capture_.get();
    return capture_;
  }

  void StartRun(base::Duration echo = 0ms) {
    fake_.QueueEis(eis_.TakeClientFd());
    Make(echo);
    run_ = std::jthread([this](std::stop_token stop) { result_ = capture_->Run(handler_, stop); });
    ASSERT_TRUE(testing_wl::ServeDevice(eis_));
    ASSERT_TRUE(fake_.WaitCount("Enable", 1));
  }
  void StopRun() {
    if (!run_.joinable()) return;
    run_.request_stop();
    run_.join();
  }
  // Emits an activation and waits until the run has handled it: either the
  // handler saw the move or the portal got the release.
  void Activate(uint32_t id, double x, double y) { fake_.EmitActivated(fake_.Session(), id, x, y); }

  testing_bus::PrivateBus bus_{testing_bus::Kind::kSession};
  FakePortal fake_{bus_.Address()};
  FakeEis eis_;
  base::FakeClock clock_;
  std::shared_ptr<WaylandState> state_ = std::make_shared<WaylandState>();
  std::shared_ptr<input::Capture> capture_;
  EdgeController handler_;
  std::jthread run_;
  base::Result<void> result_;
};

TEST_F(WlCaptureTest, ActivationAtTheEdgeThenCapturedInputThenWarpReleasesOnce) {
  StartRun();
  // The barrier of the right edge, with the zone set of the zones.
  const auto barriers = fake_.ArgsOf("SetPointerBarriers");
  ASSERT_FALSE(barriers.empty());
  EXPECT_NE(barriers[0].find("[[barrier_id=1 position=(1920 0 1920 1079)]]|4"), std::string::npos) << barriers[0];
  EXPECT_NE(fake_.ArgsOf("CreateSession").at(0).find("capabilities=3"), std::string::npos);

  Activate(5, 1920.0, 540.7);
  ASSERT_TRUE(handler_.WaitLine("move 1919,540"));
  ASSERT_TRUE(handler_.captured_);

  using namespace testing_wl;
  eis_.StartEmulating(kDev, 3, 1);
  for (int i = 0; i < 3; ++i) eis_.Motion(kPointer, 0.4f, 0);
  eis_.Motion(kPointer, -1.5f, 0);
  eis_.ButtonEvent(kButton, 277, 1);  // not a button of ours
  eis_.ButtonEvent(kButton, 272, 1);
  eis_.Scroll(kScroll, 0, 10.0f);
  eis_.ScrollDiscrete(kScroll, 0, 120);
  eis_.KeyEvent(kKeyboard, 30, 1);
  eis_.KeyEvent(kKeyboard, 30, 0);
  eis_.Frame(kDev, 4, 1);
  ASSERT_TRUE(handler_.WaitLine("key 0x070004 up"));
  const std::vector<std::string> want = {
      "move 1919,540", "move 961,540", "move 959,540",      "button 1 down",
      "wheel 0,-120",  "wheel 0,-120", "key 0x070004 down", "key 0x070004 up",
  };
  EXPECT_EQ(handler_.Lines(), want);

  // Going home: capture off, then the warp to the matching edge point.
  capture_->Release();
  capture_->Warp(1919, 300);
  ASSERT_TRUE(fake_.WaitCount("Release", 1));
  // The delayed release must not follow: let its time pass, then make a
  // second activation away from the edge, which is released at once.
  clock_.Advance(1s);
  Activate(6, 100.2, 100.9);
  ASSERT_TRUE(fake_.WaitCount("Release", 2));
  const auto releases = fake_.ArgsOf("Release");
  ASSERT_EQ(releases.size(), 2u);
  EXPECT_EQ(releases[0], fake_.Session() + "|[activation_id=5 cursor_position=(1919.5 300.5)]");
  EXPECT_EQ(releases[1], fake_.Session() + "|[activation_id=6 cursor_position=(100.5 100.5)]");
}

TEST_F(WlCaptureTest, CaptureOffWithoutWarpReleasesAfterTheDelay) {
  StartRun();
  Activate(7, 1920.0, 10.0);
  ASSERT_TRUE(handler_.WaitLine("move 1919,10"));
  // A key held when the capture ends is still reported released. Shift has
  // no repeat, so only the session's tick and the release timer sleep.
  eis_.StartEmulating(testing_wl::kDev, 3, 1);
  eis_.KeyEvent(testing_wl::kKeyboard, 42, 1);
  ASSERT_TRUE(handler_.WaitLine("key 0x0700e1 down"));
  capture_->Release();
  eis_.KeyEvent(testing_wl::kKeyboard, 48, 1);  // a press after the end: ignored
  eis_.KeyEvent(testing_wl::kKeyboard, 42, 0);
  ASSERT_TRUE(handler_.WaitLine("key 0x0700e1 up"));
  clock_.AwaitSleepers(2);  // the session's tick and the release timer
  clock_.Advance(60ms);
  ASSERT_TRUE(fake_.WaitCount("Release", 1));
  EXPECT_EQ(fake_.ArgsOf("Release").at(0), fake_.Session() + "|[activation_id=7]");
  for (const auto& l : handler_.Lines()) EXPECT_EQ(l.find("0x070005"), std::string::npos) << l;
}

TEST_F(WlCaptureTest, AnActivationRightAfterOurInjectionIsReleasedAtOnce) {
  StartRun(1h);
  state_->injections.Mark();
  Activate(8, 1920.0, 20.0);
  ASSERT_TRUE(fake_.WaitCount("Release", 1));
  EXPECT_EQ(fake_.ArgsOf("Release").at(0), fake_.Session() + "|[activation_id=8 cursor_position=(1919.5 20.5)]");
  EXPECT_TRUE(handler_.Lines().empty());
}

TEST_F(WlCaptureTest, DisabledEndsTheCaptureAndEnablesAgainWithBackOff) {
  StartRun();
  Activate(9, 1920.0, 30.0);
  ASSERT_TRUE(handler_.WaitLine("move 1919,30"));
  fake_.EmitCapture("Disabled", fake_.Session(), {});
  ASSERT_TRUE(handler_.WaitLine("return-home"));
  ASSERT_TRUE(fake_.WaitCount("Enable", 2));
  // Disabled again right away: the next Enable waits.
  fake_.EmitCapture("Disabled", fake_.Session(), {});
  clock_.AwaitSleepers(3);  // the session's tick, the release timer of going home, the re-enable
  EXPECT_EQ(fake_.ArgsOf("Enable").size(), 2u);
  clock_.Advance(250ms);
  ASSERT_TRUE(fake_.WaitCount("Enable", 3));
  // Signals of another session change nothing.
  fake_.EmitCapture("Disabled", "/org/freedesktop/portal/desktop/session/x/y", {});
  Activate(10, 1920.0, 40.0);
  ASSERT_TRUE(handler_.WaitLine("move 1919,40"));
  EXPECT_EQ(fake_.ArgsOf("Enable").size(), 3u);
}

TEST_F(WlCaptureTest, AClosedSessionIsOpenedAgainAfterThePause) {
  FakeEis second;
  StartRun();
  fake_.QueueEis(second.TakeClientFd());
  const std::string first = fake_.Session();
  fake_.EmitClosed(first);
  ASSERT_TRUE(fake_.WaitCount("Close", 1));
  clock_.AwaitSleepers(1);  // the pause before the next session
  EXPECT_EQ(fake_.ArgsOf("CreateSession").size(), 1u);
  clock_.Advance(3s);
  ASSERT_TRUE(testing_wl::ServeDevice(second));
  ASSERT_TRUE(fake_.WaitCount("Enable", 2));
  EXPECT_EQ(fake_.ArgsOf("CreateSession").size(), 2u);
}

// The capture's EI connection closes while the Controller has control: the
// session ends, and control comes home as on Deactivated. The compositor
// ended the capture with the connection, so nothing is released before the
// session is closed. The next session's first activation at the edge is a
// fresh entry.
TEST_F(WlCaptureTest, ASessionEndingWhileCapturedBringsControlHome) {
  FakeEis second;
  StartRun();
  fake_.QueueEis(second.TakeClientFd());
  const std::string first = fake_.Session();
  Activate(5, 1920.0, 540.0);
  ASSERT_TRUE(handler_.WaitLine("move 1919,540"));
  ASSERT_TRUE(handler_.captured_);

  ::shutdown(eis_.ServerFd(), SHUT_RDWR);
  ASSERT_TRUE(handler_.WaitLine("return-home"));
  EXPECT_FALSE(handler_.captured_);
  ASSERT_TRUE(fake_.WaitCount("Close", 1));
  EXPECT_TRUE(fake_.ArgsOf("Release").empty());

  clock_.AwaitSleepers(1);  // the pause before the next session
  clock_.Advance(3s);
  ASSERT_TRUE(testing_wl::ServeDevice(second));
  ASSERT_TRUE(fake_.WaitCount("Enable", 2));
  handler_.Clear();
  Activate(6, 1920.0, 100.0);
  ASSERT_TRUE(handler_.WaitLine("move 1919,100"));
  EXPECT_TRUE(handler_.captured_);
  EXPECT_TRUE(handler_.NonMoves().empty());
  // Still no Release: the new capture holds the pointer.
  EXPECT_TRUE(fake_.ArgsOf("Release").empty());
}

// Once a session's EI connection or the compositor has ended its capture,
// nothing of it is released: not before its Close, and not after it (a
// release that waited for the Controller's warp). The portal here holds the
// client to the protocol, and the next session's capture, released as the
// Controller gives it back, is the round trip that shows nothing meant for
// the first session came before it.
TEST(WlCaptureEndTest, OnlyALiveSessionsActiveCaptureIsReleased) {
  struct Case {
    const char* what;
    bool home_first;  // the Controller gave control back just before, its release waiting for the warp
    bool eis_ends;    // the EI connection ends (else the compositor closes the session)
  };
  const Case cases[] = {
      {"EI connection ends while captured", false, true},
      {"EI connection ends while the release waits", true, true},
      {"compositor closes the session while captured", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing_bus::PrivateBus bus(testing_bus::Kind::kSession);
    ASSERT_TRUE(bus.Ok());
    testing_bus::FakePortal fake(bus.Address());
    ASSERT_TRUE(fake.Ok());
    fake.SetVersion("org.freedesktop.portal.InputCapture", 1);
    fake.SetZones({{1920, 1080, 0, 0}}, 4);
    FakeEis eis, second;
    EdgeController handler;
    base::FakeClock clock;
    WlCaptureOptions o;
    o.clock = &clock;
    o.echo = 0ms;
    auto capture = NewWaylandCapture(std::make_shared<WaylandState>(), o);
    capture->SetEdgeSource([] { return std::vector<geom::Segment>{{geom::Right, 1920, 0, 1080}}; });
    handler.capture_ = capture.get();
    fake.QueueEis(eis.TakeClientFd());
    fake.QueueEis(second.TakeClientFd());
    std::jthread run([&](std::stop_token stop) { (void)capture->Run(handler, stop); });
    ASSERT_TRUE(testing_wl::ServeDevice(eis));
    ASSERT_TRUE(fake.WaitCount("Enable", 1));
    const std::string first = fake.Session();
    fake.EmitActivated(first, 5, 1920.0, 540.0);
    ASSERT_TRUE(handler.WaitLine("move 1919,540"));
    ASSERT_TRUE(handler.captured_);
    if (c.home_first) {
      handler.captured_ = false;
      capture->Release();
    }
    if (c.eis_ends) {
      fake.EndEis(first);
      ::shutdown(eis.ServerFd(), SHUT_RDWR);
    } else {
      fake.EmitClosed(first);
    }
    ASSERT_TRUE(fake.WaitCount("Close", 1));
    std::vector<std::string> order;
    for (const auto& call : fake.Calls()) {
      if (call.member == "Release" || call.member == "Close") order.push_back(call.member);
    }
    EXPECT_EQ(order, std::vector<std::string>{"Close"});
    // The pause before the next session, with every delayed release of the
    // first one due.
    clock.AwaitSleepers(1);
    clock.Advance(3s);
    ASSERT_TRUE(testing_wl::ServeDevice(second));
    ASSERT_TRUE(fake.WaitCount("Enable", 2));
    fake.EmitActivated(fake.Session(), 6, 1920.0, 100.0);
    ASSERT_TRUE(handler.WaitLine("move 1919,100"));
    handler.captured_ = false;
    capture->Release();
    capture->Warp(1919, 100);
    ASSERT_TRUE(fake.WaitCount("Release", 1));
    EXPECT_EQ(fake.ArgsOf("Release").back(), fake.Session() + "|[activation_id=6 cursor_position=(1919.5 100.5)]");
    run.request_stop();
    run.join();
    EXPECT_EQ(fake.Faults(), std::vector<std::string>{});
  }
}

// The program ends the capture run (a restart of the capture, or the node
// stopping) while the Controller has control: control comes home too.
TEST_F(WlCaptureTest, AStopWhileCapturedBringsControlHome) {
  StartRun();
  Activate(7, 1920.0, 200.0);
  ASSERT_TRUE(handler_.WaitLine("move 1919,200"));
  ASSERT_TRUE(handler_.captured_);
  StopRun();
  EXPECT_EQ(handler_.NonMoves(), std::vector<std::string>{"return-home"});
  EXPECT_FALSE(handler_.captured_);
}

TEST_F(WlCaptureTest, ARefusedSessionEndsTheRun) {
  FakePortal::Answer refused;
  refused.code = 1;
  fake_.SetAnswer("CreateSession", refused);
  std::stop_source never;
  auto run = Make()->Run(handler_, never.get_token());
  ASSERT_FALSE(run.has_value());
  EXPECT_TRUE(run.error().Is(kErrPortalDenied));
  EXPECT_TRUE(PortalDenied(run.error()));
  EXPECT_EQ(fake_.ArgsOf("CreateSession").size(), 1u);
}

TEST_F(WlCaptureTest, AStopDoesNotWaitForAnOpenPermissionDialog) {
  FakePortal::Answer held;
  held.when = FakePortal::When::kHold;  // the user never answers
  fake_.SetAnswer("CreateSession", held);
  Make();
  run_ = std::jthread([this](std::stop_token stop) { result_ = capture_->Run(handler_, stop); });
  ASSERT_TRUE(fake_.WaitCount("CreateSession", 1));
  StopRun();
  EXPECT_TRUE(result_.has_value()) << result_.error().Text();
}

TEST(WlCheckTest, NeedsInputCaptureAndRemoteInput) {
  testing_bus::PrivateBus bus(testing_bus::Kind::kSession);
  ASSERT_TRUE(bus.Ok());
  FakePortal fake(bus.Address());
  ASSERT_TRUE(fake.Ok());
  struct Case {
    uint32_t capture, remote;
    std::optional<std::string> missing;  // a word of the error; none: supported
  };
  for (const Case& c : {Case{1, 2, std::nullopt}, Case{0, 2, "InputCapture"}, Case{1, 1, "RemoteDesktop 2"}}) {
    SCOPED_TRACE(std::to_string(c.capture) + "/" + std::to_string(c.remote));
    fake.SetVersion("org.freedesktop.portal.InputCapture", c.capture);
    fake.SetVersion("org.freedesktop.portal.RemoteDesktop", c.remote);
    auto got = WaylandCheck();
    if (!c.missing) {
      EXPECT_TRUE(got.has_value()) << got.error().Text();
      continue;
    }
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(got.error().Is(kErrWaylandUnavailable));
    EXPECT_NE(got.error().Text().find(*c.missing), std::string::npos) << got.error().Text();
  }
}

// Right after the zones change the Controller still knows the desktop
// before: the barriers go on the new zones at once, and follow the
// Controller's own segments once it has the new desktop.
TEST_F(WlCaptureTest, BarriersAfterZonesChangedLieOnTheNewZones) {
  std::mutex mu;
  std::vector<geom::Segment> edges = {{geom::Right, 1920, 0, 1080}};
  StartRun();
  capture_->SetEdgeSource([&] {
    std::lock_guard lock(mu);
    return edges;
  });
  fake_.SetZones({{2560, 1440, 0, 0}}, 5);
  fake_.EmitCapture("ZonesChanged", fake_.Session(), {});
  ASSERT_TRUE(fake_.WaitCount("SetPointerBarriers", 2));
  EXPECT_NE(fake_.ArgsOf("SetPointerBarriers").at(1).find("[[barrier_id=1 position=(2560 0 2560 1439)]]|5"),
            std::string::npos)
      << fake_.ArgsOf("SetPointerBarriers").at(1);

  // The Controller learns the new desktop: the same barrier, not sent again.
  {
    std::lock_guard lock(mu);
    edges = {{geom::Right, 2560, 0, 1440}};
  }
  clock_.AwaitSleepers(1);
  clock_.Advance(500ms);
  // Its next change is sent as it is.
  clock_.AwaitSleepers(1);
  {
    std::lock_guard lock(mu);
    edges = {{geom::Right, 2560, 0, 720}};
  }
  clock_.Advance(500ms);
  ASSERT_TRUE(fake_.WaitCount("SetPointerBarriers", 3));
  const auto sent = fake_.ArgsOf("SetPointerBarriers");
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_NE(sent[2].find("[[barrier_id=1 position=(2560 0 2560 719)]]|5"), std::string::npos) << sent[2];
}

// A compositor refuses barriers that lie off its zones, as those made from
// a desktop the Controller has not replaced yet do. They are fitted to the
// zones and sent again at once, not seconds later at the Controller's next
// monitor check, and the fitted ones are not sent again on every tick.
TEST_F(WlCaptureTest, RefusedBarriersAreFittedToTheZonesAtOnce) {
  std::mutex mu;
  std::vector<geom::Segment> edges = {{geom::Right, 1280, 0, 1080}};
  fake_.JudgeBarriers();
  StartRun();
  ASSERT_TRUE(fake_.WaitCount("Enable", 1));
  const size_t before = fake_.ArgsOf("SetPointerBarriers").size();
  capture_->SetEdgeSource([&] {
    std::lock_guard lock(mu);
    return edges;
  });
  clock_.AwaitSleepers(1);
  clock_.Advance(500ms);
  ASSERT_TRUE(fake_.WaitCount("SetPointerBarriers", before + 2));
  auto sent = fake_.ArgsOf("SetPointerBarriers");
  EXPECT_NE(sent[before].find("position=(1280 0 1280 1079)"), std::string::npos) << sent[before];
  EXPECT_NE(sent[before + 1].find("[[barrier_id=1 position=(1920 0 1920 1079)]]|4"), std::string::npos)
      << sent[before + 1];

  // Later ticks leave the fitted barriers as they are.
  clock_.AwaitSleepers(1);
  clock_.Advance(500ms);
  clock_.AwaitSleepers(1);
  EXPECT_EQ(fake_.ArgsOf("SetPointerBarriers").size(), before + 2);

  // The Controller's own next change, on the zones, is sent as it is.
  {
    std::lock_guard lock(mu);
    edges = {{geom::Right, 1920, 0, 540}};
  }
  clock_.Advance(500ms);
  ASSERT_TRUE(fake_.WaitCount("SetPointerBarriers", before + 3));
  sent = fake_.ArgsOf("SetPointerBarriers");
  EXPECT_NE(sent[before + 2].find("[[barrier_id=1 position=(1920 0 1920 539)]]|4"), std::string::npos)
      << sent[before + 2];
}

TEST(WlFitSegmentsTest, SegmentsOffTheZonesAreMadeFromTheirOuterEdges) {
  using geom::Segment;
  const geom::Desktop one{{0, 0, 1920, 1080}};
  struct Case {
    const char* name;
    std::vector<Segment> in;
    geom::Desktop desk;
    std::vector<Segment> want;
  };
  const Case cases[] = {
      {"on the zones",
       {{geom::Right, 1920, 0, 1080}, {geom::Top, 0, 0, 960}},
       one,
       {{geom::Right, 1920, 0, 1080}, {geom::Top, 0, 0, 960}}},
      {"a larger monitor", {{geom::Right, 1920, 0, 1080}}, {{0, 0, 2560, 1440}}, {{geom::Right, 2560, 0, 1440}}},
      {"a monitor added beyond the edge",
       {{geom::Right, 1920, 0, 1080}, {geom::Left, 0, 0, 1080}},
       {{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}},
       {{geom::Left, 0, 0, 1080}, {geom::Right, 3840, 0, 1080}}},
      {"no zones", {{geom::Right, 1920, 0, 1080}}, {}, {{geom::Right, 1920, 0, 1080}}},
      {"nothing to fit", {}, one, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WlFitSegments(c.in, c.desk), c.want) << c.name;
  }
}

TEST(WlBarrierTest, Positions) {
  struct Case {
    geom::Segment seg;
    std::int32_t ox, oy;
    std::array<std::int32_t, 4> want;
  };
  const std::vector<Case> cases = {
      {{geom::Right, 1920, 0, 1080}, 0, 0, {1920, 0, 1920, 1079}},
      {{geom::Bottom, 1080, 0, 1920}, 0, 0, {0, 1080, 1919, 1080}},
      {{geom::Left, 0, 100, 600}, 100, 50, {100, 150, 100, 649}},
      {{geom::Top, 0, -1920, 0}, 1920, 0, {0, 0, 1919, 0}},
  };
  for (const Case& c : cases) {
    const auto got = WlBarrierPositions({c.seg}, c.ox, c.oy);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], c.want) << c.seg.side.String();
  }
  EXPECT_TRUE(WlBarrierPositions({}, 0, 0).empty());
}

// Key repeat on a fake clock: the repeats come from the clock alone.
class Repeats {
 public:
  void Add(const input::Key& k) {
    std::lock_guard lock(mu_);
    usages_.push_back(k.usage);
    cv_.notify_all();
  }
  bool WaitCount(size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 30s, [&] { return usages_.size() >= n; });
  }
  std::vector<std::uint32_t> All() {
    std::lock_guard lock(mu_);
    return usages_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::uint32_t> usages_;
};

TEST(KeyRepeatTest, RepeatsTheLastKeyUntilItsRelease) {
  base::FakeClock clock;
  Repeats got;
  KeyRepeat rep([&](const input::Key& k) { got.Add(k); }, clock);
  const input::Key a{0x00070004, 0, 0}, b{0x00070005, 0, 0};
  rep.Key(a, true);
  clock.AwaitSleepers(1);
  clock.Advance(500ms);
  clock.AwaitSleepers(1);
  EXPECT_TRUE(got.All().empty());
  clock.Advance(33ms);
  ASSERT_TRUE(got.WaitCount(1));
  clock.AwaitSleepers(1);
  clock.Advance(33ms);
  ASSERT_TRUE(got.WaitCount(2));
  // A second key takes over the repeat. The first key's task ends on its
  // stop signal at a moment of its own, so the clock is moved on in steps
  // until the second key has repeated twice.
  rep.Key(b, true);
  const auto limit = std::chrono::steady_clock::now() + 30s;
  while (got.All().size() < 4 && std::chrono::steady_clock::now() < limit) {
    clock.Advance(33ms);
    std::this_thread::yield();
  }
  rep.Key(b, false);
  rep.Deliver([] {});  // a repeat in flight has finished
  const std::vector<std::uint32_t> seen = got.All();
  ASSERT_GE(seen.size(), 4u);
  EXPECT_EQ(seen[0], a.usage);
  EXPECT_EQ(seen[1], a.usage);
  for (size_t i = 2; i < seen.size(); ++i) EXPECT_EQ(seen[i], b.usage) << i;
  // Nothing repeats after the release.
  clock.Advance(10s);
  rep.Deliver([] {});
  EXPECT_EQ(got.All().size(), seen.size());
}

TEST(KeyRepeatTest, ModifiersAndLockKeysNeverRepeat) {
  for (std::uint32_t id : {0x39u, 0x53u, 0x90u, 0x91u, 0xE0u, 0xE1u, 0xE5u, 0xE7u}) {
    EXPECT_TRUE(KeyRepeat::NeverRepeats(0x00070000 | id)) << id;
  }
  for (std::uint32_t usage : {0x00070004u, 0x00070028u, 0x000C00E9u}) EXPECT_FALSE(KeyRepeat::NeverRepeats(usage));
  base::FakeClock clock;
  KeyRepeat rep([](const input::Key&) {}, clock);
  rep.Key(input::Key{0x000700E1, 0, 0}, true);
  EXPECT_EQ(clock.Sleepers(), 0);
}

}  // namespace
}  // namespace platform
