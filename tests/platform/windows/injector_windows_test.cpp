#include "platform/windows/injector_windows.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "keymap/usage.h"
#include "platform/windows/input_codes.h"
#include "platform/windows/input_fakes_windows.h"

namespace platform::win {
namespace {

using namespace std::chrono_literals;
using testing::FakeInput;
using testing::InputLog;

// The virtual screen the fake system metrics answer, and how often they
// were read.
VirtualScreen g_screen;
int g_metric_reads = 0;

int WINAPI fakeMetrics(int index) {
  ++g_metric_reads;
  switch (index) {
    case SM_XVIRTUALSCREEN:
      return g_screen.x;
    case SM_YVIRTUALSCREEN:
      return g_screen.y;
    case SM_CXVIRTUALSCREEN:
      return g_screen.w;
    case SM_CYVIRTUALSCREEN:
      return g_screen.h;
    default:
      return 0;
  }
}

// A few rows of a US layout.
UINT WINAPI fakeMap(UINT code, UINT kind) {
  if (kind == MAPVK_VSC_TO_VK_EX) {
    switch (code) {
      case 0x1E:
        return 0x41;
      case 0xE01D:
        return VK_RCONTROL;
      default:
        return 0;
    }
  }
  if (kind == MAPVK_VK_TO_VSC_EX) {
    switch (code) {
      case VK_VOLUME_UP:
        return 0xE030;
      case 0x41:
        return 0x1E;
      default:
        return 0;
    }
  }
  return 0;  // the plain kinds would drop the 0xE0 prefix: never asked for
}

class WinInjectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_screen = {-1920, 0, 3840, 1080};
    g_metric_reads = 0;
  }

  std::shared_ptr<input::Injector> make(const std::string& move_method = "") {
    return NewInjector({move_method, &clock_});
  }

  // Every record sent: one event per call, each tagged, each timed 0.
  std::vector<INPUT> sent() {
    const std::vector<INPUT> in = InputLog::Get().Inputs();
    const std::vector<int> sizes = InputLog::Get().Sizes();
    EXPECT_EQ(sizes.size(), in.size());
    for (int size : sizes) EXPECT_EQ(size, static_cast<int>(sizeof(INPUT)));
    for (const INPUT& i : in) {
      if (i.type == INPUT_MOUSE) {
        EXPECT_EQ(i.mi.dwExtraInfo, kInjectMagic);
        EXPECT_EQ(i.mi.time, 0u);
      } else {
        EXPECT_EQ(i.type, static_cast<DWORD>(INPUT_KEYBOARD));
        EXPECT_EQ(i.ki.dwExtraInfo, kInjectMagic);
        EXPECT_EQ(i.ki.time, 0u);
      }
    }
    return in;
  }

  base::FakeClock clock_;
  FakeInput input_;
  base::win::ScopedProcOverride<decltype(win::GetSystemMetrics)> metrics_{win::GetSystemMetrics, &fakeMetrics};
  base::win::ScopedProcOverride<decltype(win::MapVirtualKeyW)> map_{win::MapVirtualKeyW, &fakeMap};
};

TEST_F(WinInjectorTest, TheRecordIsTheSystemsForty) {
  // The layout SendInput reads on x86-64.
  EXPECT_EQ(sizeof(INPUT), 40u);
  EXPECT_EQ(offsetof(INPUT, mi), 8u);
}

TEST_F(WinInjectorTest, MovesAreAbsoluteOverTheVirtualScreen) {
  struct Case {
    std::int32_t x, y;
    LONG dx, dy;
  };
  const Case cases[] = {
      {-1920, 0, 8, 30},          {1919, 1079, 65527, 65505}, {-5000, -10, 8, 30},
      {5000, 2000, 65527, 65505}, {0, 540, 32776, 32798},     {INT32_MIN, INT32_MAX, 8, 65505},
  };
  auto inj = make();
  for (const Case& c : cases) {
    InputLog::Get().Clear();
    inj->MoveTo(c.x, c.y);
    const auto in = sent();
    ASSERT_EQ(in.size(), 1u) << c.x << "," << c.y;
    EXPECT_EQ(in[0].type, static_cast<DWORD>(INPUT_MOUSE));
    EXPECT_EQ(in[0].mi.dx, c.dx) << c.x;
    EXPECT_EQ(in[0].mi.dy, c.dy) << c.y;
    EXPECT_EQ(in[0].mi.dwFlags, 0xC001u);
    EXPECT_EQ(in[0].mi.mouseData, 0u);
    EXPECT_TRUE(InputLog::Get().Warps().empty());
  }
}

TEST_F(WinInjectorTest, MoveMethodAndNarrowScreensPlaceThePointer) {
  struct Case {
    std::string move_method;
    VirtualScreen screen;
    bool placed;
  };
  const Case cases[] = {
      {"setcursorpos", {0, 0, 1920, 1080}, true},
      {"SetCursorPos", {0, 0, 1920, 1080}, false},
      {"", {0, 0, 1920, 1080}, false},
      {"sendinput", {0, 0, 1920, 1080}, false},
      {"", {0, 0, 1, 1080}, true},
      {"", {0, 0, 1920, 1}, true},
      {"", {0, 0, 0, 0}, true},
      {"", {0, 0, 2, 2}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.move_method + " " + std::to_string(c.screen.w) + "x" + std::to_string(c.screen.h));
    g_screen = c.screen;
    InputLog::Get().Clear();
    make(c.move_method)->MoveTo(-7, 12);
    const auto in = sent();
    ASSERT_EQ(in.size(), 1u);
    if (c.placed) {
      EXPECT_EQ(InputLog::Get().Warps(), (std::vector<InputLog::Warp>{{-7, 12}}));
      EXPECT_TRUE(testing::IsZeroMove(in[0]));
    } else {
      EXPECT_TRUE(InputLog::Get().Warps().empty());
      EXPECT_EQ(in[0].mi.dwFlags, 0xC001u);
    }
  }
}

TEST_F(WinInjectorTest, TheVirtualScreenIsReadAtMostOnceASecond) {
  auto inj = make();
  inj->MoveTo(0, 0);
  EXPECT_EQ(g_metric_reads, 4);
  // A monitor change is not seen within the second...
  g_screen = {0, 0, 1920, 1080};
  clock_.Advance(1s);
  inj->MoveTo(0, 0);
  EXPECT_EQ(g_metric_reads, 4);
  // ...and is seen after it.
  clock_.Advance(1ms);
  InputLog::Get().Clear();
  inj->MoveTo(0, 0);
  EXPECT_EQ(g_metric_reads, 8);
  const auto in = sent();
  ASSERT_EQ(in.size(), 1u);
  EXPECT_EQ(in[0].mi.dx, 17);
  // Each injector keeps its own cache.
  make()->MoveTo(0, 0);
  EXPECT_EQ(g_metric_reads, 12);
}

TEST_F(WinInjectorTest, ButtonsAndWheels) {
  using input::Button;
  struct Mouse {
    DWORD data, flags;
    bool operator==(const Mouse&) const = default;
  };
  struct Case {
    const char* what;
    std::function<void(input::Injector&)> act;
    std::vector<Mouse> want;
  };
  const Case cases[] = {
      {"left",
       [](auto& i) {
         i.Button(Button::Left, true);
         i.Button(Button::Left, false);
       },
       {{0, 2}, {0, 4}}},
      {"right",
       [](auto& i) {
         i.Button(Button::Right, true);
         i.Button(Button::Right, false);
       },
       {{0, 8}, {0, 16}}},
      {"middle",
       [](auto& i) {
         i.Button(Button::Middle, true);
         i.Button(Button::Middle, false);
       },
       {{0, 0x20}, {0, 0x40}}},
      {"x1",
       [](auto& i) {
         i.Button(Button::X1, true);
         i.Button(Button::X1, false);
       },
       {{1, 0x80}, {1, 0x100}}},
      {"x2",
       [](auto& i) {
         i.Button(Button::X2, true);
         i.Button(Button::X2, false);
       },
       {{2, 0x80}, {2, 0x100}}},
      {"unknown buttons",
       [](auto& i) {
         i.Button(Button::None, true);
         i.Button(static_cast<Button>(9), true);
       },
       {}},
      {"both wheels, vertical first", [](auto& i) { i.Wheel(-240, 120); }, {{120, 0x800}, {0xFFFFFF10, 0x1000}}},
      {"vertical only", [](auto& i) { i.Wheel(0, -120); }, {{0xFFFFFF88, 0x800}}},
      {"horizontal only", [](auto& i) { i.Wheel(30, 0); }, {{30, 0x1000}}},
      {"no motion", [](auto& i) { i.Wheel(0, 0); }, {}},
  };
  auto inj = make();
  for (const Case& c : cases) {
    InputLog::Get().Clear();
    c.act(*inj);
    std::vector<Mouse> got;
    for (const INPUT& in : sent()) {
      EXPECT_EQ(in.type, static_cast<DWORD>(INPUT_MOUSE)) << c.what;
      EXPECT_EQ(in.mi.dx, 0) << c.what;
      EXPECT_EQ(in.mi.dy, 0) << c.what;
      got.push_back({in.mi.mouseData, in.mi.dwFlags});
    }
    EXPECT_EQ(got, c.want) << c.what;
  }
}

// A press at a point is one record: the move and the button together, so
// that the system cannot place the press where the pointer was before.
TEST_F(WinInjectorTest, APressAtAPointIsOneRecordWithItsMove) {
  using input::Button;
  struct Mouse {
    LONG dx, dy;
    DWORD data, flags;
    bool operator==(const Mouse&) const = default;
  };
  struct Case {
    const char* what;
    std::string move_method;
    Button button;
    std::vector<Mouse> want;
    std::vector<InputLog::Warp> warps;
  };
  const Case cases[] = {
      {"left", "", Button::Left, {{32776, 32798, 0, 0xC003}}, {}},
      {"x2 carries its number", "", Button::X2, {{32776, 32798, 2, 0xC081}}, {}},
      {"an unknown button does nothing", "", static_cast<Button>(9), {}, {}},
      {"placed with SetCursorPos, the press rides on the zero move",
       "setcursorpos",
       Button::Right,
       {{0, 0, 0, 0x0009}},
       {{0, 540}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InputLog::Get().Clear();
    make(c.move_method)->PressAt(c.button, 0, 540);
    std::vector<Mouse> got;
    for (const INPUT& in : sent()) got.push_back({in.mi.dx, in.mi.dy, in.mi.mouseData, in.mi.dwFlags});
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(InputLog::Get().Warps(), c.warps);
  }
}

TEST_F(WinInjectorTest, Keys) {
  struct Key {
    WORD vk, scan;
    DWORD flags;
    bool operator==(const Key&) const = default;
  };
  struct Case {
    input::Key key;
    bool down;
    std::vector<Key> want;
    const char* what;
  };
  const Case cases[] = {
      {{keymap::Kb(0x04), 0, 0}, true, {{0x41, 0x1E, KEYEVENTF_SCANCODE}}, "A by usage: scan code, vk for wine"},
      {{keymap::Kb(0x04), 0, 0}, false, {{0x41, 0x1E, KEYEVENTF_SCANCODE | KEYEVENTF_KEYUP}}, "A released"},
      {{keymap::kRightCtrl, 0, 0},
       true,
       {{VK_RCONTROL, 0x1D, KEYEVENTF_SCANCODE | KEYEVENTF_EXTENDEDKEY}},
       "right Ctrl: extended"},
      {{0, VK_VOLUME_UP, 0}, true, {{VK_VOLUME_UP, 0x30, KEYEVENTF_EXTENDEDKEY}}, "volume up by virtual key"},
      {{0, VK_SNAPSHOT, 0xE037}, true, {{VK_SNAPSHOT, 0x37, KEYEVENTF_EXTENDEDKEY}}, "Print Screen"},
      {{0, VK_PAUSE, 0xE11D}, true, {{VK_PAUSE, 0, 0}}, "an 0xE1 scan code falls back to the virtual key"},
      {{0, 0, 0xE11D}, true, {}, "an 0xE1 scan code alone: nothing"},
      {{}, true, {}, "the zero key: nothing"},
  };
  auto inj = make();
  for (const Case& c : cases) {
    InputLog::Get().Clear();
    inj->Key(c.key, c.down);
    std::vector<Key> got;
    for (const INPUT& in : sent()) got.push_back({in.ki.wVk, in.ki.wScan, in.ki.dwFlags});
    EXPECT_EQ(got, c.want) << c.what;
  }
}

TEST_F(WinInjectorTest, SendersTagEveryRecord) {
  SendMouse(-3, 4, 0xFFFFFF88, 0x0801);
  SendKey(0x41, 0x1E, 0x0002);
  const auto in = sent();
  ASSERT_EQ(in.size(), 2u);
  EXPECT_EQ(in[0].mi.dx, -3);
  EXPECT_EQ(in[0].mi.dy, 4);
  EXPECT_EQ(in[0].mi.mouseData, 0xFFFFFF88u);
  EXPECT_EQ(in[0].mi.dwFlags, 0x0801u);
  EXPECT_EQ(in[1].ki.wVk, 0x41);
  EXPECT_EQ(in[1].ki.wScan, 0x1E);
  EXPECT_EQ(in[1].ki.dwFlags, 0x0002u);
}

TEST(WinInjectorSystem, VirtualScreenAndWarpReachTheSystem) {
  // Under wine on one Xvfb screen the virtual screen is that screen.
  const VirtualScreen v = ReadVirtualScreen();
  EXPECT_GT(v.w, 0);
  EXPECT_GT(v.h, 0);
  WarpCursor(v.x + 10, v.y + 20);
  // The first reading in a process may still be the old point under wine.
  POINT p{};
  for (int i = 0; i < 100; ++i) {
    ASSERT_NE(::GetCursorPos(&p), 0);
    if (p.x == v.x + 10 && p.y == v.y + 20) break;
    Sleep(20);
  }
  EXPECT_EQ(p.x, v.x + 10);
  EXPECT_EQ(p.y, v.y + 20);
}

}  // namespace
}  // namespace platform::win
