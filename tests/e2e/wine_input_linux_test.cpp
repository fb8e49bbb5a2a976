// The Windows program's input capture as a real node under wine, linked with
// a Linux node on another display: the capture's watchdog, and the keys the
// system counts as held after the cursor-return hotkey.
//
// A small wine program (kp_wine_pointer.exe) plays the other programs of the
// Windows desktop: one that places the pointer with SetCursorPos, which
// passes every low-level hook by (measured here first, with a hook of its
// own, before the node starts), so that the pointer moves while the node's
// hooks report nothing, as when Windows has dropped them; and one that reads
// the system's key state.
//
// Runs only when scripts/test-windows hands it the cross-built programs:
// KP_WINDOWS_PROGRAM (KestrelPass.exe), KP_WINE_POINTER (kp_wine_pointer.exe)
// and WINEPREFIX.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "e2e/wine_pair_linux.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The keycodes of Xvfb's default map.
constexpr unsigned kControlL = 37, kShiftL = 50, kF12 = 96;

const std::string kRestarted = "⚠ 입력 감지가 다시 시작되었습니다.";
const std::string kRepeated = "⚠ 입력 감지가 반복해서 중지되었습니다. 관리자 권한으로 실행하세요.";

// The system's key state as kp_wine_pointer.exe reads it.
struct KeyState {
  int ctrl = -1, lctrl = -1, rctrl = -1, f12 = -1, shift = -1;
};

class WineInput : public WinePair {
 protected:
  void SetUp() override {
    StartDesks("wine-input", {"KP_WINE_POINTER"});
    helper_ = Env("KP_WINE_POINTER");
  }

  void TearDown() override {
    lin_.reset();
    win_.reset();
    wander_.reset();
    WinePair::TearDown();
  }

  std::string Also() const override {
    return "\n--- hooked placing ---\n" + ReadAll(dir_ / "hooked.txt") + "\n--- pointer placer ---\n" +
           ReadAll(dir_ / "wander.txt") + "\n--- key state ---\n" + ReadAll(dir_ / "keys.txt");
  }

  // How many of ten SetCursorPos moves a low-level mouse hook of the same
  // program was shown at the point the pointer was placed at; -1 when the
  // program failed. (Under wine a hook may be shown one move at the X
  // pointer's earlier place when the first placing brings the pointer into
  // the virtual desktop's window.)
  int HookedMovesSeen() {
    if (!RunWine({wine_, helper_, "hooked", WinPath(dir_ / "hooked.txt")}, "hooked")) return -1;
    const std::string log = ReadAll(dir_ / "hooked.txt");
    const size_t last = log.find("placed 10 seen");
    int seen = -1, at_placed = -1;
    if (last == std::string::npos ||
        std::sscanf(log.c_str() + last, "placed 10 seen %d at placed points %d", &seen, &at_placed) != 2) {
      return -1;
    }
    return at_placed;
  }

  KeyState Keys() {
    KeyState k;
    if (!RunWine({wine_, helper_, "keys", WinPath(dir_ / "keys.txt")}, "keys")) return k;
    std::sscanf(ReadAll(dir_ / "keys.txt").c_str(), "ctrl=%d lctrl=%d rctrl=%d f12=%d shift=%d", &k.ctrl, &k.lctrl,
                &k.rctrl, &k.f12, &k.shift);
    return k;
  }

  std::string helper_;
  std::unique_ptr<Spawned> wander_;
};

// A pointer that moves while the hooks report nothing makes the node put
// its hooks in again, saying so at the first time and, at the third, giving
// the advice that only a Windows computer gets; the hooks put in again
// capture: the pointer still crosses to the Linux computer.
TEST_F(WineInput, HooksComeBackWhenThePointerMovesUnseen) {
  // The premise: placing the pointer this way passes the low-level hooks by.
  const int seen = HookedMovesSeen();
  ASSERT_EQ(seen, 0) << "a hook was shown SetCursorPos moves (-1: the program failed)" << Said();

  ASSERT_NO_FATAL_FAILURE(StartLinkedPair());
  SpawnSetup s;
  s.argv = {wine_, helper_, "wander", WinPath(dir_ / "wander.txt"), "60"};
  s.env = WineEnv();
  s.cwd = dir_;
  s.out = dir_ / "wander.out";
  wander_ = Spawned::Start(s);
  ASSERT_TRUE(wander_);
  ASSERT_TRUE(win_->AwaitOutput(kRestarted, WineLimit())) << Said();
  ASSERT_TRUE(win_->AwaitOutput(kRepeated, WineLimit())) << Said();
  wander_->Stop(SIGTERM, WineLimit());
  wander_.reset();
  // Said once each: the first restart, and the third.
  const std::string out = win_->Output();
  EXPECT_EQ(out.find(kRestarted), out.rfind(kRestarted)) << Said();
  EXPECT_EQ(out.find(kRepeated), out.rfind(kRepeated)) << Said();
  EXPECT_LT(out.find(kRestarted), out.find(kRepeated)) << Said();

  ASSERT_TRUE(PushWindowsLeft(400)) << "the Linux pointer at " << lin_desk_->Pointer().x << Said();
  EXPECT_TRUE(win_->AwaitOutput("▶ 'penguin' 화면으로 이동", WineLimit())) << Said();
  ExpectCleanStop();
}

// Control comes home from the Linux computer by the cursor-return hotkey
// (Ctrl+F12) pressed on the Windows keyboard: the system counts neither key
// as held afterwards.
TEST_F(WineInput, TheReturnHotkeyLeavesNoKeyHeld) {
  ASSERT_NO_FATAL_FAILURE(StartLinkedPair());
  ASSERT_TRUE(PushWindowsLeft(400)) << "the Linux pointer at " << lin_desk_->Pointer().x << Said();
  ASSERT_TRUE(win_->AwaitOutput("▶ 'penguin' 화면으로 이동", WineLimit())) << Said();

  // As a hand does it: both keys stay down until control is home.
  win_desk_->Key(kControlL, true);
  win_desk_->Key(kF12, true);
  const bool home = win_->AwaitOutput("◀ 이 PC로 돌아옴", WineLimit());
  win_desk_->Key(kF12, false);
  win_desk_->Key(kControlL, false);
  ASSERT_TRUE(home) << Said();

  // A round trip: the hooks take events in order, so once the system counts
  // a Shift pressed after the hotkey as held, the hotkey's keys were
  // decided.
  win_desk_->Key(kShiftL, true);
  KeyState k;
  ASSERT_TRUE(WaitForWine([&] {
    k = Keys();
    return k.shift == 1;
  })) << Said();
  win_desk_->Key(kShiftL, false);
  EXPECT_EQ(k.ctrl, 0) << Said();
  EXPECT_EQ(k.lctrl, 0) << Said();
  EXPECT_EQ(k.f12, 0) << Said();
  ExpectCleanStop();
}

}  // namespace
}  // namespace e2e
