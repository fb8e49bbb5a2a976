// The real program on a Wayland desktop, played by a fake desktop portal on
// a private session bus and two test EI servers in this process (one for
// the input capture session, one for the remote-input session), linked to a
// second node over loopback. An activation of the capture session and the
// captured input that follows reach the other node; input that the other
// node sends arrives at the remote-input EI server.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "e2e/node_setup_linux.h"
#include "e2e/spawned_linux.h"
#include "e2e/x_desk_linux.h"
#include "ei/fake_eis.h"
#include "platform/linux/eis_script_linux.h"
#include "platform/linux/fake_portal_linux.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ei::testing::FakeEis;
using testing_bus::FakePortal;

// Generous: the nodes are sanitised and the machine may be loaded.
constexpr auto kLimit = 60s;
// How long control stays on the other computer after entering it before it
// may come back over the facing edge (with a margin).
constexpr auto kEntryGrace = 300ms;

constexpr const char* kInputCapture = "org.freedesktop.portal.InputCapture";
constexpr const char* kRemoteDesktop = "org.freedesktop.portal.RemoteDesktop";

bool HasDbusDaemon() { return std::system("command -v dbus-daemon >/dev/null 2>&1") == 0; }

class WaylandNode : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace of its own";
    if (!HasDbusDaemon()) GTEST_SKIP() << "dbus-daemon is not installed";
    if (!ConfineNetwork()) GTEST_SKIP() << "cannot make a network namespace of its own";
    std::string tmpl = (fs::temp_directory_path() / "kp-e2e-wl-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    bus_ = std::make_unique<testing_bus::PrivateBus>(testing_bus::Kind::kSession);
    ASSERT_TRUE(bus_->Ok());
    portal_ = std::make_unique<FakePortal>(bus_->Address());
    ASSERT_TRUE(portal_->Ok());
    portal_->SetVersion(kInputCapture, 1);
    portal_->SetVersion(kRemoteDesktop, 2);
    portal_->SetZones({{1920, 1080, 0, 0}}, 1);
    // Each session gets its own server, whichever connects first.
    portal_->QueueEis(capture_eis_.TakeClientFd(), kInputCapture);
    portal_->QueueEis(inject_eis_.TakeClientFd(), kRemoteDesktop);
  }

  void TearDown() override {
    // The nodes first: they hold the portal's sessions and the EI links.
    wl_.reset();
    other_.reset();
    desk_.reset();
    for (auto& t : servers_) {
      if (t.joinable()) t.join();
    }
    portal_.reset();
    bus_.reset();
    RemoveTestFolder(dir_);
  }

  // Serves both EI servers from threads of their own, so that neither
  // session waits for the other's handshake.
  void ServeBoth() {
    servers_[0] = std::thread([this] { capture_served_ = testing_wl::ServeDevice(capture_eis_, kLimit); });
    servers_[1] = std::thread([this] { inject_served_ = testing_wl::ServeDevice(inject_eis_, kLimit); });
  }
  // Waits until both servers are through their handshakes.
  bool Served() {
    for (auto& t : servers_) {
      if (t.joinable()) t.join();
    }
    return capture_served_ && inject_served_;
  }

  std::unique_ptr<Spawned> Start(const NodeSetup& n, std::map<std::string, std::string> env,
                                 std::vector<std::string> extra_args) {
    SpawnSetup s = ConsoleNode(dir_, n.name, Settings(n), env);
    for (auto& a : extra_args) s.argv.push_back(std::move(a));
    s.err = dir_ / (n.name + ".err");
    return Spawned::Start(s);
  }

  // The Wayland node: the portal's back end forced, the private bus as its
  // session bus, and no X display.
  std::unique_ptr<Spawned> StartWayland(const NodeSetup& n) {
    return Start(n,
                 {{"KESTRELPASS_BACKEND", "wayland"},
                  {"XDG_SESSION_TYPE", "wayland"},
                  {"DBUS_SESSION_BUS_ADDRESS", bus_->Address()},
                  {"KESTRELPASS_WL_DEBUG", "1"}},
                 {});
  }

  std::string Said() const {
    std::string s;
    auto file = [](const fs::path& p) {
      std::ifstream in(p);
      return std::string(std::istreambuf_iterator<char>(in), {});
    };
    if (wl_) s += "\n--- wayland node ---\n" + wl_->Output() + "\n--- its errors ---\n" + file(dir_ / "alpha.err");
    if (other_) s += "\n--- other node ---\n" + other_->Output();
    s += "\nportal calls:";
    if (portal_) {
      for (const auto& c : portal_->Calls()) s += "\n  " + c.member + " " + c.args;
    }
    s += FolderNote(dir_);
    return s;
  }

  // Both nodes stop cleanly when told to, with nothing for the sanitisers.
  void StopBoth() {
    EXPECT_EQ(wl_->Stop(SIGTERM, kLimit), std::optional<int>(0)) << Said();
    EXPECT_EQ(other_->Stop(SIGTERM, kLimit), std::optional<int>(0)) << Said();
    for (const char* bad : {"AddressSanitizer", "LeakSanitizer", "runtime error:"}) {
      EXPECT_EQ(Said().find(bad), std::string::npos) << Said();
    }
  }

  fs::path dir_;
  std::unique_ptr<testing_bus::PrivateBus> bus_;
  std::unique_ptr<FakePortal> portal_;
  FakeEis capture_eis_, inject_eis_;
  std::thread servers_[2];
  std::atomic<bool> capture_served_{false}, inject_served_{false};
  std::unique_ptr<XDesk> desk_;
  std::unique_ptr<Spawned> wl_, other_;
};

TEST_F(WaylandNode, AnActivationAtTheEdgeSendsCapturedInputToTheDryNode) {
  const int a_port = FreePort(), b_port = FreePort();
  // beta, a dry node, lies to the right of alpha.
  const NodeSetup alpha{"a1a1a1a1a1a1a1a1", "alpha", a_port, "b2b2b2b2b2b2b2b2", "beta", b_port, "right"};
  const NodeSetup beta{"b2b2b2b2b2b2b2b2", "beta", b_port, "a1a1a1a1a1a1a1a1", "alpha", a_port, "left"};
  other_ = Start(beta, {}, {"-dry"});
  wl_ = StartWayland(alpha);
  ASSERT_TRUE(wl_ && other_);
  ServeBoth();
  ASSERT_TRUE(Served()) << Said();
  ASSERT_TRUE(wl_->AwaitOutput("✔ 'beta'와(과) 연결되었습니다.", kLimit)) << Said();
  ASSERT_TRUE(other_->AwaitOutput("✔ 'alpha'와(과) 연결되었습니다.", kLimit)) << Said();
  // The capture is armed once its barriers are set on the right edge (after
  // the link, which puts beta there) and the session is enabled.
  ASSERT_TRUE(WaitUntil(
      [&] {
        for (const auto& b : portal_->ArgsOf("SetPointerBarriers")) {
          if (b.find("position=(1920 0 1920 1079)") != std::string::npos) return !portal_->ArgsOf("Enable").empty();
        }
        return false;
      },
      kLimit))
      << Said();

  // The pointer hits the right edge's barrier: control goes to beta, which
  // places its pointer.
  portal_->EmitActivated(portal_->SessionOf(kInputCapture), 1, 1920.0, 540.0);
  ASSERT_TRUE(wl_->AwaitOutput("▶ 'beta' 화면으로 이동", kLimit)) << Said();
  const auto crossed = std::chrono::steady_clock::now();
  ASSERT_TRUE(other_->AwaitOutput("[모의] 커서 이동 (1, 540)", kLimit)) << Said();

  // Captured input: a click and the key A, each pressed and released.
  using namespace testing_wl;
  capture_eis_.StartEmulating(kDev, 3, 1);
  capture_eis_.ButtonEvent(kButton, 272, 1);
  capture_eis_.ButtonEvent(kButton, 272, 0);
  capture_eis_.KeyEvent(kKeyboard, 30, 1);
  capture_eis_.KeyEvent(kKeyboard, 30, 0);
  capture_eis_.Frame(kDev, 4, 1);
  ASSERT_TRUE(other_->AwaitOutput("(usage=0x070004", kLimit, 2)) << Said();
  const std::string out = other_->Output();
  const size_t down = out.find("[모의] 왼쪽 버튼 누름"), up = out.find("[모의] 왼쪽 버튼 뗌");
  const size_t key_down = out.find("누름 (usage=0x070004"), key_up = out.find("뗌 (usage=0x070004");
  ASSERT_NE(down, std::string::npos) << Said();
  ASSERT_NE(up, std::string::npos) << Said();
  ASSERT_NE(key_down, std::string::npos) << Said();
  ASSERT_NE(key_up, std::string::npos) << Said();
  // In the order they were made.
  EXPECT_LT(down, up);
  EXPECT_LT(up, key_down);
  EXPECT_LT(key_down, key_up);
  // While beta has control the capture stays with this program.
  EXPECT_TRUE(portal_->ArgsOf("Release").empty()) << Said();

  // Captured motion to the left takes beta's pointer over its left edge,
  // the side that faces alpha: control comes home, and the capture is given
  // back once, with the pointer just inside alpha's right edge. Control
  // stays on beta for a moment after the entry, whatever the motion.
  std::this_thread::sleep_until(crossed + kEntryGrace);
  bool home = false;
  for (int i = 0; i < 20 && !home; ++i) {
    capture_eis_.Motion(kPointer, -20.0f, 0);
    capture_eis_.Frame(kDev, 5 + static_cast<uint32_t>(i), 1);
    home = wl_->AwaitOutput("◀ 이 PC로 돌아옴", 3s);
  }
  ASSERT_TRUE(home) << Said();
  ASSERT_TRUE(WaitUntil([&] { return !portal_->ArgsOf("Release").empty(); }, kLimit)) << Said();
  const auto releases = portal_->ArgsOf("Release");
  ASSERT_EQ(releases.size(), 1u) << Said();
  EXPECT_EQ(releases[0], portal_->SessionOf(kInputCapture) + "|[activation_id=1 cursor_position=(1917.5 540.5)]")
      << Said();
  StopBoth();
  // No second release followed, not even at the end of the run, which comes
  // well after the delay that a capture switched off without a warp waits.
  EXPECT_EQ(portal_->ArgsOf("Release").size(), 1u) << Said();
}

// The capture's EI connection closes while beta has control: control comes
// home, the session is closed without a Release (its capture ended with the
// connection, and a portal may count a Release on it as a fault), and after
// the next session starts an activation at the edge enters beta afresh.
TEST_F(WaylandNode, ALostCaptureConnectionBringsControlHome) {
  const int a_port = FreePort(), b_port = FreePort();
  const NodeSetup alpha{"a1a1a1a1a1a1a1a1", "alpha", a_port, "b2b2b2b2b2b2b2b2", "beta", b_port, "right"};
  const NodeSetup beta{"b2b2b2b2b2b2b2b2", "beta", b_port, "a1a1a1a1a1a1a1a1", "alpha", a_port, "left"};
  other_ = Start(beta, {}, {"-dry"});
  wl_ = StartWayland(alpha);
  ASSERT_TRUE(wl_ && other_);
  ServeBoth();
  ASSERT_TRUE(Served()) << Said();
  FakeEis next_capture;
  portal_->QueueEis(next_capture.TakeClientFd(), kInputCapture);
  ASSERT_TRUE(wl_->AwaitOutput("✔ 'beta'와(과) 연결되었습니다.", kLimit)) << Said();
  ASSERT_TRUE(other_->AwaitOutput("✔ 'alpha'와(과) 연결되었습니다.", kLimit)) << Said();
  auto armed = [&](size_t enables) {
    return WaitUntil(
        [&] {
          for (const auto& b : portal_->ArgsOf("SetPointerBarriers")) {
            if (b.find("position=(1920 0 1920 1079)") != std::string::npos) {
              return portal_->ArgsOf("Enable").size() >= enables;
            }
          }
          return false;
        },
        kLimit);
  };
  ASSERT_TRUE(armed(1)) << Said();
  const std::string first = portal_->SessionOf(kInputCapture);
  portal_->EmitActivated(first, 1, 1920.0, 540.0);
  ASSERT_TRUE(wl_->AwaitOutput("▶ 'beta' 화면으로 이동", kLimit)) << Said();
  ASSERT_TRUE(other_->AwaitOutput("[모의] 커서 이동 (1, 540)", kLimit)) << Said();

  ::shutdown(capture_eis_.ServerFd(), SHUT_RDWR);
  ASSERT_TRUE(wl_->AwaitOutput("◀ 이 PC로 돌아옴", kLimit)) << Said();
  ASSERT_TRUE(WaitUntil([&] { return !portal_->ArgsOf("Close").empty(); }, kLimit)) << Said();
  EXPECT_TRUE(portal_->ArgsOf("Release").empty()) << Said();

  // The next session, 3 s later, gets the second server.
  ASSERT_TRUE(testing_wl::ServeDevice(next_capture, kLimit)) << Said();
  ASSERT_TRUE(armed(2)) << Said();
  const std::string second = portal_->SessionOf(kInputCapture);
  ASSERT_NE(second, first);
  portal_->EmitActivated(second, 2, 1920.0, 300.0);
  ASSERT_TRUE(wl_->AwaitOutput("▶ 'beta' 화면으로 이동", kLimit, 2)) << Said();
  ASSERT_TRUE(other_->AwaitOutput("[모의] 커서 이동 (1, 300)", kLimit)) << Said();
  StopBoth();
}

TEST_F(WaylandNode, ARefusedRemoteInputIsToldOnceAndShownInTheStatus) {
  FakePortal::Answer refused;
  refused.code = 1;
  portal_->SetAnswer("Start", refused);
  const int a_port = FreePort(), b_port = FreePort();
  const NodeSetup alpha{"a1a1a1a1a1a1a1a1", "alpha", a_port, "b2b2b2b2b2b2b2b2", "beta", b_port, "right"};
  const NodeSetup beta{"b2b2b2b2b2b2b2b2", "beta", b_port, "a1a1a1a1a1a1a1a1", "alpha", a_port, "left"};
  other_ = Start(beta, {}, {"-dry"});
  wl_ = StartWayland(alpha);
  ASSERT_TRUE(wl_ && other_);
  // Only the capture session gets as far as EI.
  servers_[0] = std::thread([this] { capture_served_ = testing_wl::ServeDevice(capture_eis_, kLimit); });
  ASSERT_TRUE(wl_->AwaitOutput("✔ 'beta'와(과) 연결되었습니다.", kLimit)) << Said();
  const std::string warning =
      "⚠ 원격 입력을 허락하지 않아 다른 PC의 입력을 받을 수 없습니다(다시 시도하려면 KestrelPass를 다시 실행하세요)";
  ASSERT_TRUE(wl_->AwaitOutput(warning, kLimit)) << Said();

  const std::string shown =
      "원격 입력: 허락하지 않음 (다른 PC의 입력을 받을 수 없습니다. 다시 시도하려면 KestrelPass를 다시 실행하세요)";
  ASSERT_TRUE(wl_->Type("상태\n"));
  ASSERT_TRUE(wl_->AwaitOutput(shown, kLimit)) << Said();
  ASSERT_TRUE(wl_->Type("상태\n"));
  ASSERT_TRUE(wl_->AwaitOutput(shown, kLimit, 2)) << Said();
  // The warning came once, and the permission was asked for once.
  EXPECT_EQ(Count(wl_->Output(), warning), 1u) << Said();
  EXPECT_EQ(portal_->ArgsOf("Start").size(), 1u) << Said();
  // The capture still runs without remote input.
  servers_[0].join();
  EXPECT_TRUE(capture_served_) << Said();
  StopBoth();
}

TEST_F(WaylandNode, InputFromAnX11NodeIsInjectedThroughEi) {
  if (!XDesk::Available()) GTEST_SKIP() << "Xvfb is not installed";
  desk_ = XDesk::Start(dir_, "xvfb-b", 1280, 1024, kLimit);
  ASSERT_TRUE(desk_) << "Xvfb did not start (its log: " << dir_ << "/xvfb-*.log)" << FolderNote(dir_);
  const int a_port = FreePort(), b_port = FreePort();
  // beta, an X11 node, lies to the left of alpha and sends it its input.
  const NodeSetup alpha{"a1a1a1a1a1a1a1a1", "alpha", a_port, "b2b2b2b2b2b2b2b2", "beta", b_port, "left"};
  const NodeSetup beta{"b2b2b2b2b2b2b2b2", "beta", b_port, "a1a1a1a1a1a1a1a1", "alpha", a_port, "right"};
  // The test drives beta's desktop with XTest; its capture must not take
  // that for the echo of its own injections.
  other_ = Start(
      beta, {{"DISPLAY", desk_->Name()}, {"KESTRELPASS_BACKEND", "x11"}, {"KESTRELPASS_X11_ALLOW_XTEST", "1"}}, {});
  wl_ = StartWayland(alpha);
  ASSERT_TRUE(wl_ && other_);
  ServeBoth();
  ASSERT_TRUE(Served()) << Said();
  ASSERT_TRUE(wl_->AwaitOutput("✔ 'beta'와(과) 연결되었습니다.", kLimit)) << Said();
  ASSERT_TRUE(other_->AwaitOutput("✔ 'alpha'와(과) 연결되었습니다.", kLimit)) << Said();

  // Push beta's pointer over its right edge until control goes over: the
  // first thing alpha injects is the pointer's place at its left edge, in
  // absolute coordinates of the EI device's region.
  const int w = desk_->Width();
  const Point edge{w - 1, 512};
  bool crossed = false;
  for (const auto until = std::chrono::steady_clock::now() + kLimit;
       !crossed && std::chrono::steady_clock::now() < until;) {
    desk_->MoveTo({w - 40, 512});
    desk_->MoveBy(20, 0);
    desk_->MoveTo(edge);
    crossed = WaitUntil([&] { return desk_->Pointer() != edge; }, 5s);
  }
  ASSERT_TRUE(crossed) << Said();
  // Beta parks its pointer before it takes the keyboard; its line comes
  // after both, and a key typed before it would stay on beta.
  ASSERT_TRUE(other_->AwaitOutput("▶ 'alpha' 화면으로 이동", kLimit)) << Said();
  auto first = testing_wl::NextEvent(inject_eis_);
  ASSERT_TRUE(first) << Said();
  EXPECT_EQ(first->object, testing_wl::kAbsolute) << Said();
  EXPECT_EQ(first->opcode, 1u);
  const float x = first->f32();
  EXPECT_LT(x, 4.0f) << "entered at x " << x;

  // A key typed on beta arrives as the EI key, pressed then released;
  // pointer moves may come in between.
  desk_->Type("a");
  std::vector<uint32_t> keys;
  while (keys.size() < 2) {
    auto r = testing_wl::NextEvent(inject_eis_);
    ASSERT_TRUE(r) << Said();
    if (r->object != testing_wl::kKeyboard) continue;
    EXPECT_EQ(r->opcode, 1u);
    const uint32_t code = r->u32(), state = r->u32();
    EXPECT_EQ(code, 30u);
    keys.push_back(state);
  }
  EXPECT_EQ(keys, (std::vector<uint32_t>{1, 0}));
  StopBoth();
}

}  // namespace
}  // namespace e2e
