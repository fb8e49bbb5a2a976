// The Windows program's session services as a real node under wine, linked
// with a Linux node on another display: what the Linux node shows of the
// Windows computer's monitor, the keep-awake loop of a Windows computer that
// controls the Linux one, and powering off together.
//
// A small wine program (kp_wine_session_helper.exe) plays two parts: started
// with "moves" it records the tagged pointer moves that reach the Windows
// desktop, and copied over the prefix's System32\shutdown.exe it records the
// arguments the node powers the computer off with, instead of powering off.
//
// Runs only when scripts/test-windows hands it the cross-built programs:
// KP_WINDOWS_PROGRAM (KestrelPass.exe), KP_WINE_SESSION_HELPER
// (kp_wine_session_helper.exe) and WINEPREFIX.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/wine_pair_linux.h"
#include "platform/linux/fake_bus_linux.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The tag the program puts on every event it injects.
constexpr unsigned long long kSessionInjectTag = 0x4B50696E;

// One tagged move seen by the helper: where it went, where the pointer was,
// and the system's tick (milliseconds) when it happened.
struct TaggedMove {
  long x = 0, y = 0, from_x = 0, from_y = 0;
  unsigned long long extra = 0;
  unsigned long tick = 0;
  bool Zero() const { return x == from_x && y == from_y; }
};

std::vector<TaggedMove> TaggedMoves(const std::string& log) {
  std::vector<TaggedMove> out;
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    TaggedMove m;
    if (std::sscanf(line.c_str(), "move x=%ld y=%ld from=%ld,%ld extra=0x%llx tick=%lu", &m.x, &m.y, &m.from_x,
                    &m.from_y, &m.extra, &m.tick) == 6) {
      out.push_back(m);
    }
  }
  return out;
}

class WineSession : public WinePair {
 protected:
  void SetUp() override {
    StartDesks("wine-session", {"KP_WINE_SESSION_HELPER"});
    helper_ = Env("KP_WINE_SESSION_HELPER");
  }

  void TearDown() override {
    lin_.reset();
    win_.reset();
    moves_run_.reset();
    RestoreShutdown();
    WinePair::TearDown();
  }

  std::string Also() const override {
    return "\n--- tagged moves ---\n" + ReadAll(dir_ / "moves.txt") + "\n--- shutdown.exe ---\n" +
           ReadAll(ShutdownRecord());
  }

  // The recorder of tagged moves, its hook installed before the node's.
  void StartMoveRecorder() {
    SpawnSetup s;
    s.argv = {wine_, helper_, "moves", WinPath(dir_ / "moves.txt")};
    s.env = WineEnv();
    s.cwd = dir_;
    s.out = dir_ / "moves.out";
    moves_run_ = Spawned::Start(s);
    ASSERT_TRUE(moves_run_);
    ASSERT_TRUE(WaitForWine([&] { return ReadAll(dir_ / "moves.txt").find("ready") != std::string::npos; }))
        << "the move recorder did not start: " << ReadAll(dir_ / "moves.out");
  }

  fs::path System32() const { return fs::path(prefix_) / "drive_c" / "windows" / "system32"; }
  fs::path ShutdownRecord() const { return System32() / "shutdown-args.txt"; }

  // The helper in place of the prefix's shutdown.exe, the real one kept
  // aside until the end of the test.
  void InstallShutdownStub() {
    const fs::path real = System32() / "shutdown.exe";
    ASSERT_TRUE(fs::exists(real)) << real;
    fs::copy_file(real, System32() / "shutdown.exe.kp-real", fs::copy_options::overwrite_existing);
    stub_installed_ = true;
    fs::copy_file(helper_, real, fs::copy_options::overwrite_existing);
    fs::remove(ShutdownRecord());
    // wine prefers its own built-in programs to files of the same name in
    // the system folder: the one placed there runs instead.
    ASSERT_TRUE(
        RunWine({wine_, "reg", "add", "HKCU\\Software\\Wine\\DllOverrides", "/v", "shutdown.exe", "/d", "native", "/f"},
                "reg-override"));
  }

  void RestoreShutdown() {
    if (!stub_installed_) return;
    std::error_code ec;
    fs::rename(System32() / "shutdown.exe.kp-real", System32() / "shutdown.exe", ec);
    fs::remove(ShutdownRecord(), ec);
    if (win_desk_) {
      RunWine({wine_, "reg", "delete", "HKCU\\Software\\Wine\\DllOverrides", "/v", "shutdown.exe", "/f"},
              "reg-override");
    }
    stub_installed_ = false;
  }

  // The pair as StartLinkedPair links it, but the Linux node runs in window
  // mode (as a desktop start does; -tray opens no page), where it follows
  // the login manager's shutdown notices on `system_bus`. It tells systemctl
  // from `tools` and has the shared power-off setting on.
  void StartPairWithLinuxWindow(const std::string& system_bus, const fs::path& tools) {
    const int l_port = FreePort(), w_port = FreePort();
    const NodeSetup lin{"a1a1a1a1a1a1a1a1", "penguin", l_port, "b2b2b2b2b2b2b2b2", "window", w_port, "right"};
    const NodeSetup win{"b2b2b2b2b2b2b2b2", "window", w_port, "a1a1a1a1a1a1a1a1", "penguin", l_port, "left"};
    win_ = StartWindows(win);
    std::string settings = Settings(lin);
    const auto now_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
    settings.insert(settings.find('\n') + 1, "  \"shutdown_peers\": true,\n  \"shutdown_peers_time\": " +
                                                 std::to_string(now_ms.count()) + ",\n");
    SpawnSetup s = ConsoleNode(dir_, lin.name, settings,
                               {
                                   {"DISPLAY", lin_desk_->Name()},
                                   {"KESTRELPASS_BACKEND", "x11"},
                                   {"KESTRELPASS_X11_ALLOW_XTEST", "1"},
                                   {"DBUS_SYSTEM_BUS_ADDRESS", system_bus},
                                   {"PATH", tools.string() + ":/usr/bin:/bin"},
                               });
    ASSERT_GE(s.argv.size(), 2u);
    ASSERT_EQ(s.argv[1], "-console");
    s.argv[1] = "-tray";
    lin_ = Spawned::Start(s);
    ASSERT_TRUE(lin_ && win_);
    ASSERT_TRUE(win_->AwaitOutput("✔ 'penguin'와(과) 연결되었습니다.", WineLimit())) << Said();
    ASSERT_TRUE(lin_->AwaitOutput("✔ 'window'와(과) 연결되었습니다.", WineLimit())) << Said();
  }

  // The last line of `out` that holds `part`, from `part` on (lines start
  // with the time of day).
  static std::string LastLine(const std::string& out, const std::string& part) {
    std::string found, line;
    std::istringstream in(out);
    while (std::getline(in, line)) {
      if (const size_t at = line.find(part); at != std::string::npos) found = line.substr(at);
    }
    return found;
  }

  std::string helper_;
  std::unique_ptr<Spawned> moves_run_;
  bool stub_installed_ = false;
};

TEST_F(WineSession, TheLinuxNodeShowsTheWindowsScreenAsItsMonitor) {
  ASSERT_NO_FATAL_FAILURE(StartLinkedPair());

  // The Windows node reads its one monitor from the wine desktop, which
  // covers its whole display...
  ASSERT_TRUE(win_->Type("status\n"));
  ASSERT_TRUE(win_->AwaitOutput("이 PC 모니터: ", WineLimit())) << Said();
  EXPECT_TRUE(WaitForWine([&] {
    return LastLine(UnixLines(win_->Output()), "이 PC 모니터: ") == "이 PC 모니터: 1대 (1280×800)";
  })) << Said();

  // ...and the Linux node's status report shows that monitor as the
  // Windows computer's screen.
  ASSERT_TRUE(lin_->Type("status\n"));
  ASSERT_TRUE(lin_->AwaitOutput("  - window: ", WineLimit())) << Said();
  const std::string row = LastLine(lin_->Output(), "  - window: ");
  EXPECT_NE(row.find(", 화면 1대 (1280×800), "), std::string::npos) << row << Said();
  EXPECT_NE(row.find("제어 가능"), std::string::npos) << row << Said();

  ExpectCleanStop();
}

TEST_F(WineSession, WhileWindowsControlsLinuxItsKeepAwakeSendsTaggedZeroMoves) {
  ASSERT_NO_FATAL_FAILURE(StartMoveRecorder());
  ASSERT_NO_FATAL_FAILURE(StartLinkedPair());

  // Control goes from Windows to Linux: the Windows node now controls a peer.
  lin_desk_->WarpTo({100, 100});
  ASSERT_TRUE(PushWindowsLeft(400)) << Said();
  ASSERT_TRUE(win_->AwaitOutput("▶ 'penguin' 화면으로 이동", WineLimit())) << Said();
  const size_t before = TaggedMoves(ReadAll(dir_ / "moves.txt")).size();

  // The keep-awake loop ticks every 30 seconds (there is no setting for
  // it): two of its zero moves in a row, that far apart, show it at work.
  // The cursor cover makes one more as control leaves, at any time before
  // the first tick, so the gap is looked for between later ones. Nothing
  // else moves the Windows pointer meanwhile.
  std::string gaps;
  const bool ticked = WaitUntil(
      [&] {
        std::vector<TaggedMove> moves = TaggedMoves(ReadAll(dir_ / "moves.txt"));
        moves.erase(moves.begin(), moves.begin() + static_cast<std::ptrdiff_t>(std::min(before, moves.size())));
        std::vector<unsigned long> ticks;
        for (const TaggedMove& m : moves) {
          if (m.Zero() && m.extra == kSessionInjectTag) ticks.push_back(m.tick);
        }
        gaps.clear();
        bool found = false;
        for (size_t i = 1; i < ticks.size(); ++i) {
          const unsigned long gap = ticks[i] - ticks[i - 1];
          gaps += std::to_string(gap) + "ms ";
          found = found || (gap >= 28'000 && gap <= 32'000);
        }
        return found;
      },
      WineLimit() + 70s);
  EXPECT_TRUE(ticked) << "gaps between tagged zero moves: " << gaps << Said();
  // The node still controls Linux: the moves did not bring control back.
  EXPECT_EQ(win_->Output().find("◀ 이 PC로 돌아옴"), std::string::npos) << Said();

  ExpectCleanStop();
}

TEST_F(WineSession, PoweringLinuxOffPowersTheWindowsComputerOffTogether) {
  testing_bus::PrivateBus bus(testing_bus::Kind::kSystem);
  ASSERT_TRUE(bus.Ok()) << "dbus-daemon did not start";
  testing_bus::FakeService login(bus.Address(), testing_bus::FakeService::What::kLogin);
  // The Linux node tells a power-off from a restart by the system's queued
  // jobs: here a power-off is queued.
  const fs::path tools = dir_ / "tools";
  fs::create_directories(tools);
  { std::ofstream(tools / "systemctl") << "#!/bin/sh\necho '1234 poweroff.target start running'\n"; }
  fs::permissions(tools / "systemctl", fs::perms::owner_all);
  ASSERT_NO_FATAL_FAILURE(InstallShutdownStub());
  ASSERT_NO_FATAL_FAILURE(StartPairWithLinuxWindow(bus.Address(), tools));

  // The user powers the Linux computer off: the login manager announces it.
  // The node subscribes on a task of its own, so the notice repeats until
  // the node acts on it.
  const auto until = Clock::now() + WineLimit();
  bool told = false;
  while (!told && Clock::now() < until) {
    login.EmitPrepareForShutdown(true);
    login.Sync();
    told = lin_->AwaitOutput("'window'의 전원도 끕니다.", 2s);
  }
  ASSERT_TRUE(told) << Said();

  // The Windows node powers its computer off through shutdown.exe in the
  // system folder: power off, close programs without asking, no delay.
  EXPECT_TRUE(win_->AwaitOutput("'penguin'의 전원이 꺼져 이 컴퓨터의 전원도 끕니다.", WineLimit())) << Said();
  EXPECT_TRUE(WaitForWine([&] { return UnixLines(ReadAll(ShutdownRecord())) == "/s\n/f\n/t\n0\nend\n"; })) << Said();
  // Done once, whatever number of notices came.
  EXPECT_EQ(Count(win_->Output(), "이 컴퓨터의 전원도 끕니다."), 1u) << Said();
  EXPECT_EQ(win_->Output().find("전원을 끄지 못했습니다"), std::string::npos) << Said();

  ExpectCleanStop();
}

}  // namespace
}  // namespace e2e
