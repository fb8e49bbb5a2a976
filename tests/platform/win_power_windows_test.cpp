// Keeping Windows awake and the left button, through faked system calls:
// which execution state each call asks for, which of them add the tagged
// zero move, and how the button is read and released.
#include "platform/win_power_windows.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/win_desktop_windows.h"
#include "platform/win_input_fakes_windows.h"

namespace platform::win {
namespace {

using testing::FakeInput;
using testing::InputLog;
using testing::IsZeroMove;

std::vector<EXECUTION_STATE> g_states;
SHORT g_left = 0;

EXECUTION_STATE WINAPI fakeState(EXECUTION_STATE s) {
  g_states.push_back(s);
  return ES_SYSTEM_REQUIRED;
}

SHORT WINAPI fakeKeyState(int vk) { return vk == VK_LBUTTON ? g_left : 0; }

class WinPowerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_states.clear();
    g_left = 0;
  }

  FakeInput input_;
  base::win::ScopedProcOverride<decltype(win::SetThreadExecutionState)> state_{win::SetThreadExecutionState,
                                                                               &fakeState};
  base::win::ScopedProcOverride<decltype(win::GetAsyncKeyState)> keys_{win::GetAsyncKeyState, &fakeKeyState};
};

TEST_F(WinPowerTest, EachCallAsksOnceAndOnlyTheWakingOnesMove) {
  struct Case {
    std::string name;
    std::function<void()> call;
    EXECUTION_STATE state;
    bool zero_move;
  };
  const std::vector<Case> cases = {
      {"keep awake", KeepAwake, ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED, true},
      {"stay awake", StayAwake, ES_SYSTEM_REQUIRED, false},
      {"keep the display on", KeepDisplayOn, ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED, false},
      {"wake the display", WakeDisplay, ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_states.clear();
    InputLog::Get().Clear();
    c.call();
    // Never continuous: a program that stops asking holds nothing.
    EXPECT_EQ(g_states, std::vector<EXECUTION_STATE>{c.state});
    const auto in = InputLog::Get().Inputs();
    if (c.zero_move) {
      ASSERT_EQ(in.size(), 1u);
      EXPECT_TRUE(IsZeroMove(in[0]));
    } else {
      EXPECT_TRUE(in.empty());
    }
  }
}

TEST_F(WinPowerTest, TheLeftButtonIsDownOnlyWithTheHighBit) {
  struct Case {
    SHORT state;
    bool down;
  };
  const Case cases[] = {{0, false}, {1, false}, {static_cast<SHORT>(0x8000), true}, {static_cast<SHORT>(0x8001), true}};
  for (const Case& c : cases) {
    g_left = c.state;
    EXPECT_EQ(LeftButtonDown(), c.down) << c.state;
  }
}

TEST_F(WinPowerTest, TheReleaseIsOneTaggedLeftUp) {
  ReleaseLeftButton();
  const auto in = InputLog::Get().Inputs();
  ASSERT_EQ(in.size(), 1u);
  EXPECT_EQ(in[0].type, static_cast<DWORD>(INPUT_MOUSE));
  EXPECT_EQ(in[0].mi.dwFlags, static_cast<DWORD>(MOUSEEVENTF_LEFTUP));
  EXPECT_EQ(in[0].mi.dwExtraInfo, kInjectMagic);
}

// The desktop offers what the stuck-button watch and the keep-awake loop
// need, and reaches the system through the calls above.
TEST_F(WinPowerTest, TheDesktopOffersKeepAwakeAndTheButton) {
  auto desk = NewWinDesktop({.console_title = false});
  EXPECT_TRUE(desk->CanKeepAwake());
  EXPECT_TRUE(desk->CanReleaseButton());
  EXPECT_TRUE(desk->CanListMonitors());
  g_left = static_cast<SHORT>(0x8000);
  EXPECT_TRUE(desk->LeftButtonDown());
  desk->ReleaseLeftButton();
  desk->KeepAwake();
  const auto in = InputLog::Get().Inputs();
  ASSERT_EQ(in.size(), 2u);
  EXPECT_EQ(in[0].mi.dwFlags, static_cast<DWORD>(MOUSEEVENTF_LEFTUP));
  EXPECT_TRUE(IsZeroMove(in[1]));
  EXPECT_EQ(g_states, std::vector<EXECUTION_STATE>{ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED});
}

}  // namespace
}  // namespace platform::win
