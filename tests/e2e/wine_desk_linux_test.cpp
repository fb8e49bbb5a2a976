// The Windows program as a real node: a Linux node on one Xvfb display and
// KestrelPass.exe under wine, inside a wine virtual desktop that covers a
// second Xvfb display, paired through one group key and linked over
// loopback. Input crosses both ways: the Linux pointer pushed over its edge
// moves the second display's pointer and its keys reach the Windows
// programs (seen by a recorder with its own low-level hook, with the
// injected tag and the scan code); the Windows pointer pushed over its edge
// reaches the Linux desktop and moves it the same way, and keys typed on
// the Windows desktop then reach Linux and no Windows program.
//
// Under wine the parked pointer is not held (wine reports the moves past
// the park point), so the Windows-to-Linux road checks arrival and
// direction, not distances.
//
// Runs only when scripts/test-windows hands it the cross-built programs:
// KP_WINDOWS_PROGRAM (KestrelPass.exe) and KP_WINE_RECORDER
// (kp_wine_recorder.exe), and WINEPREFIX.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/wine_pair_linux.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The tag the program puts on every event it injects.
constexpr unsigned long long kInjectTag = 0x4B50696E;
// How long control stays on the other computer after entering it before it
// may come back over the facing edge (with a margin).
constexpr auto kEntryGrace = 300ms;

std::string Text(Point p) { return std::to_string(p.x) + "," + std::to_string(p.y); }

// One key event seen by the recorder.
struct KeySeen {
  bool down = false;
  unsigned vk = 0, scan = 0, flags = 0;
  unsigned long long extra = 0;
};

std::vector<KeySeen> Keys(const std::string& log) {
  std::vector<KeySeen> out;
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    char dir[8] = {};
    KeySeen k;
    if (std::sscanf(line.c_str(), "key %7s vk=0x%x scan=0x%x flags=0x%x extra=0x%llx", dir, &k.vk, &k.scan, &k.flags,
                    &k.extra) == 5) {
      k.down = std::string(dir) == "down";
      out.push_back(k);
    }
  }
  return out;
}

class WineDesk : public WinePair {
 protected:
  void SetUp() override {
    StartDesks("wine-e2e", {"KP_WINE_RECORDER"});
    recorder_ = Env("KP_WINE_RECORDER");
  }

  void TearDown() override {
    // The nodes go first, then the recorder, then wine and the displays.
    lin_.reset();
    win_.reset();
    recorder_run_.reset();
    WinePair::TearDown();
  }

  // The recorder's hooks go in before the node's: the node's hook is then
  // called first, and an event it swallows never reaches the recorder.
  void StartRecorder() {
    SpawnSetup s;
    s.argv = {wine_, recorder_, WinPath(dir_ / "recorded.txt")};
    s.env = WineEnv();
    s.cwd = dir_;
    s.out = dir_ / "recorder.out";
    recorder_run_ = Spawned::Start(s);
    ASSERT_TRUE(recorder_run_);
    ASSERT_TRUE(WaitForWine([&] { return Recorded().find("ready") != std::string::npos; }))
        << "the recorder did not start: " << Recorded() << ReadAll(dir_ / "recorder.out");
  }

  std::string Recorded() const { return ReadAll(dir_ / "recorded.txt"); }
  std::string Also() const override { return "\n--- recorder ---\n" + Recorded(); }

  std::string recorder_;
  std::unique_ptr<Spawned> recorder_run_;
};

TEST_F(WineDesk, InputCrossesBothWays) {
  ASSERT_NO_FATAL_FAILURE(StartRecorder());
  ASSERT_NO_FATAL_FAILURE(StartLinkedPair());
  ASSERT_TRUE(lin_desk_->Record());

  // Linux to Windows: the Windows pointer comes out at the Windows left
  // edge, and the Linux motion drives it to the right.
  ASSERT_TRUE(PushLinuxRight(512)) << "the Windows pointer at " << Text(win_desk_->Pointer()) << Said();
  const auto crossed = Clock::now();
  EXPECT_TRUE(lin_->AwaitOutput("▶ 'window' 화면으로 이동", WineLimit())) << Said();
  ASSERT_TRUE(WaitForWine([&] { return win_desk_->Pointer().x <= 2; }))
      << "the Windows pointer at " << Text(win_desk_->Pointer()) << Said();
  for (int i = 0; i < 5; ++i) lin_desk_->MoveBy(20, 0);
  EXPECT_TRUE(WaitForWine([&] { return win_desk_->Pointer().x >= 90; }))
      << "the Windows pointer at " << Text(win_desk_->Pointer()) << Said();

  // A key typed on Linux reaches the Windows programs by scan code, tagged
  // as the program's own injection, and the Linux window gets nothing.
  lin_desk_->Type("a");
  ASSERT_TRUE(WaitForWine([&] {
    for (const KeySeen& k : Keys(Recorded())) {
      if (!k.down && k.vk == 0x41) return true;
    }
    return false;
  })) << Said();
  for (const KeySeen& k : Keys(Recorded())) {
    if (k.vk != 0x41) continue;
    EXPECT_EQ(k.scan, 0x1eu) << Said();
    EXPECT_EQ(k.extra, kInjectTag) << Said();
    EXPECT_NE(k.flags & 0x10u, 0u) << "not marked injected: " << Said();
  }
  EXPECT_EQ(lin_desk_->KeyPresses(), 0) << "the Linux window got \"" << lin_desk_->Typed() << "\"";

  // Back home over the Windows left edge.
  std::this_thread::sleep_until(crossed + kEntryGrace);
  const auto home_until = Clock::now() + WineLimit();
  while (!lin_->AwaitOutput("◀ 이 PC로 돌아옴", 1s) && Clock::now() < home_until) lin_desk_->MoveBy(-100, 0);
  ASSERT_TRUE(lin_->AwaitOutput("◀ 이 PC로 돌아옴", 1s)) << Said();

  // Windows to Linux: the Linux pointer comes out near the Linux right edge
  // and the Windows motion moves it to the left.
  lin_desk_->WarpTo({100, 100});
  ASSERT_TRUE(PushWindowsLeft(400)) << "the Linux pointer at " << Text(lin_desk_->Pointer()) << Said();
  const Point arrived = lin_desk_->Pointer();
  EXPECT_TRUE(win_->AwaitOutput("▶ 'penguin' 화면으로 이동", WineLimit())) << Said();
  EXPECT_TRUE(WaitForWine([&] {
    win_desk_->MoveBy(-30, 0);
    return lin_desk_->Pointer().x < arrived.x - 30;
  })) << "the Linux pointer at "
      << Text(lin_desk_->Pointer()) << " after " << Text(arrived) << Said();

  // Keys typed on the Windows desktop reach Linux, and the node swallows
  // them there: no Windows program sees them.
  win_desk_->Type("k");
  EXPECT_TRUE(WaitForWine([&] { return lin_desk_->Typed() == "k"; }))
      << "the Linux window got \"" << lin_desk_->Typed() << "\"" << Said();

  // Home again: motion to the right over the Linux right edge, the side
  // that faces the Windows computer. The node reads each reported point
  // against the park point in the middle, which under wine does not hold
  // the pointer: from the middle, motion to the right reads as such.
  win_desk_->WarpTo({kWinWidth / 2, kWinHeight / 2});
  const auto back_until = Clock::now() + WineLimit();
  while (!win_->AwaitOutput("◀ 이 PC로 돌아옴", 1s) && Clock::now() < back_until) win_desk_->MoveBy(60, 0);
  ASSERT_TRUE(win_->AwaitOutput("◀ 이 PC로 돌아옴", 1s)) << Said();

  // At home a key stays on Windows. The hook thread handles events in
  // order, so once the recorder has this one, the earlier "k" was decided:
  // it must not be there.
  win_desk_->Type("z");
  ASSERT_TRUE(WaitForWine([&] {
    for (const KeySeen& k : Keys(Recorded())) {
      if (!k.down && k.vk == 0x5a) return true;
    }
    return false;
  })) << Said();
  for (const KeySeen& k : Keys(Recorded())) {
    EXPECT_NE(k.vk, 0x4bu) << "a key typed while control was away reached Windows: " << Said();
    if (k.vk == 0x5a) {
      EXPECT_EQ(k.extra, 0u) << Said();
    }
  }
  EXPECT_EQ(lin_desk_->Typed(), "k");

  // Both end cleanly when told to.
  EXPECT_TRUE(win_->Type("quit\n"));
  EXPECT_EQ(win_->Stop(0, WineLimit()), std::optional<int>(0)) << Said();
  EXPECT_EQ(lin_->Stop(SIGTERM, WineLimit()), std::optional<int>(0)) << Said();
  for (const char* bad : {"AddressSanitizer", "LeakSanitizer", "runtime error:"}) {
    EXPECT_EQ(Said().find(bad), std::string::npos) << Said();
  }
}

}  // namespace
}  // namespace e2e
