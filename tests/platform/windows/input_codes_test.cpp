#include "platform/windows/input_codes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "keymap/usage.h"
#include "platform/hook_recorder.h"

namespace platform::win {
namespace {

using Recorder = testing::HookRecorder;

TEST(WinHookMouse, MessagesBecomeHandlerCalls) {
  struct Case {
    std::uint32_t msg;
    std::uint32_t data;
    const char* want;  // empty: not reported
  };
  const Case cases[] = {
      {kMsgMouseMove, 0, "move -1500,-20"},
      {kMsgLeftDown, 0, "button 1 down"},
      {kMsgLeftUp, 0, "button 1 up"},
      {kMsgRightDown, 0, "button 2 down"},
      {kMsgRightUp, 0, "button 2 up"},
      {kMsgMiddleDown, 0, "button 3 down"},
      {kMsgMiddleUp, 0, "button 3 up"},
      {kMsgXDown, 0x00010000, "button 4 down"},
      {kMsgXUp, 0x00010000, "button 4 up"},
      {kMsgXDown, 0x00020000, "button 5 down"},
      {kMsgXUp, 0x00020000, "button 5 up"},
      {kMsgXDown, 0x00030000, "button 4 down"},  // anything but 2 is X1
      {kMsgWheel, 0x00780000, "wheel 0,120"},
      {kMsgWheel, 0xFF880000, "wheel 0,-120"},
      {kMsgWheel, 0x00010000, "wheel 0,1"},     // high-resolution wheels send fractions
      {kMsgHWheel, 0x00780000, "wheel 120,0"},  // tilt right is positive dx
      {kMsgHWheel, 0xFF100000, "wheel -240,0"},
      {0x0203, 0, ""},  // double click: not a low-level message
      {0x020D, 0, ""},
      {0x0000, 0, ""},
  };
  for (const Case& c : cases) {
    for (bool swallow : {false, true}) {
      Recorder r;
      r.swallow = swallow;
      const bool swallowed = HandleMouse(r, c.msg, -1500, -20, c.data);
      const std::string want = c.want;
      if (want.empty()) {
        EXPECT_TRUE(r.lines.empty()) << std::hex << c.msg;
        EXPECT_FALSE(swallowed) << std::hex << c.msg;
      } else {
        ASSERT_EQ(r.lines.size(), 1u) << want;
        EXPECT_EQ(r.lines[0], want);
        EXPECT_EQ(swallowed, swallow) << want;
      }
    }
  }
}

TEST(WinHookKey, RecordsBecomeKeys) {
  struct Case {
    std::uint32_t vk, scan, flags;
    input::Key want;
    bool down;
    const char* what;
  };
  const Case cases[] = {
      {0x41, 0x1E, 0x00, {keymap::Kb(0x04), 0x41, 0x1E}, true, "A pressed"},
      {0x41, 0x1E, 0x80, {keymap::Kb(0x04), 0x41, 0x1E}, false, "A released"},
      {0x41, 0x1E, 0x90, {keymap::Kb(0x04), 0x41, 0x1E}, false, "an injected release (0x10) is a release"},
      {0xA3, 0x1D, 0x01, {keymap::kRightCtrl, 0xA3, 0xE01D}, true, "right Ctrl: extended"},
      {0xA1, 0x36, 0x01, {keymap::kRightShift, 0xA1, 0x36}, true, "right Shift keeps its plain code"},
      {0xA1, 0x36, 0x00, {keymap::kRightShift, 0xA1, 0x36}, true, "right Shift"},
      {0xA2, 0x21D, 0x00, {}, true, "the synthetic Ctrl of AltGr is the zero key"},
      {0xA2, 0x21D, 0x80, {}, false, "and so is its release"},
      {0xA5, 0x38, 0x01, {keymap::kRightAlt, 0xA5, 0xE038}, true, "AltGr itself is right Alt"},
      {0x19, 0x1D, 0x01, {keymap::kRightCtrl, 0x19, 0xE01D}, true, "Korean layout's right Ctrl as Hanja"},
      {0x19, 0xF1, 0x00, {keymap::kLang2, 0x19, 0xF1}, true, "Hanja"},
      {0x90, 0x45, 0x01, {keymap::kNumLock, 0x90, 0xE045}, true, "Num Lock"},
      {0x13, 0x45, 0x00, {keymap::kPause, 0x13, 0x45}, true, "Pause on Num Lock's scan byte"},
      {0xE7, 0x00, 0x00, {0, 0xE7, 0}, true, "a packet key: no usage, codes kept"},
      {0xFF, 0x1F0, 0x00, {0, 0xFF, 0xF0}, true, "an unknown key keeps its codes, the scan cut to its byte"},
      {0x1FF41, 0x1E, 0x00, {keymap::Kb(0x04), 0xFF41, 0x1E}, true, "the virtual key cut to 16 bits"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WindowsKey(c.vk, c.scan, c.flags), c.want) << c.what;
    EXPECT_EQ(KeyDown(c.flags), c.down) << c.what;
  }
}

TEST(WinInject, NormalizeAimsAtPixelCentres) {
  struct Case {
    std::int32_t p, size, want;
  };
  const Case cases[] = {
      {0, 1920, 17},         {1919, 1920, 65518}, {960, 1920, 32785},  {-5, 1920, 17},
      {5000, 1920, 65518},   {0, 3840, 8},        {3839, 3840, 65527}, {0, 1, 32768},
      {0, 2, 16384},         {1, 2, 49152},       {0, 65536, 0},       {65535, 65536, 65535},
      {70000, 65536, 65535}, {0, 0, 0},           {5, -3, 0},          {INT32_MAX, INT32_MAX, 65535},
      {INT32_MIN, 1000, 32},
  };
  for (const Case& c : cases) EXPECT_EQ(Normalize(c.p, c.size), c.want) << c.p << " of " << c.size;
  // A virtual screen from -1920 to 1919: its edges, and points beyond them
  // clamped to the edges.
  EXPECT_EQ(Normalize(-1920 - -1920, 3840), 8);
  EXPECT_EQ(Normalize(1919 - -1920, 3840), 65527);
  EXPECT_EQ(Normalize(-5000 - -1920, 3840), 8);
  EXPECT_EQ(Normalize(5000 - -1920, 3840), 65527);
  // Every pixel of a side has its own value, in order.
  for (std::int32_t size : {2, 3, 768, 1080, 1920, 7680}) {
    for (std::int32_t p = 1; p < size; ++p) ASSERT_LT(Normalize(p - 1, size), Normalize(p, size)) << p << "/" << size;
  }
}

TEST(WinInject, ButtonFlags) {
  using input::Button;
  struct Case {
    Button b;
    bool down;
    std::optional<MouseFields> want;
  };
  const Case cases[] = {
      {Button::Left, true, MouseFields{0, 0x0002}},
      {Button::Left, false, MouseFields{0, 0x0004}},
      {Button::Right, true, MouseFields{0, 0x0008}},
      {Button::Right, false, MouseFields{0, 0x0010}},
      {Button::Middle, true, MouseFields{0, 0x0020}},
      {Button::Middle, false, MouseFields{0, 0x0040}},
      {Button::X1, true, MouseFields{1, 0x0080}},
      {Button::X1, false, MouseFields{1, 0x0100}},
      {Button::X2, true, MouseFields{2, 0x0080}},
      {Button::X2, false, MouseFields{2, 0x0100}},
      {Button::None, true, std::nullopt},
      {static_cast<Button>(6), true, std::nullopt},
      {static_cast<Button>(255), false, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ButtonFields(c.b, c.down), c.want) << static_cast<int>(c.b) << c.down;
}

// A stand-in for the system's code translation: a few rows of a US layout,
// and the kinds asked for.
struct FakeMap {
  std::vector<std::uint32_t>* kinds;
  std::uint32_t operator()(std::uint32_t code, std::uint32_t kind) const {
    kinds->push_back(kind);
    if (kind == kMapVscToVkEx) {
      switch (code) {
        case 0x1E:
          return 0x41;
        case 0xE01D:
          return 0xA3;
        case 0x2A:
          return 0xA0;
        default:
          return 0;
      }
    }
    switch (code) {
      case 0xAF:
        return 0xE030;
      case 0x41:
        return 0x1E;
      case 0x13:
        return 0xE11D;
      default:
        return 0;
    }
  }
};

TEST(WinInject, KeyRecords) {
  struct Case {
    input::Key key;
    bool down;
    std::optional<KeyFields> want;
    std::vector<std::uint32_t> kinds;  // the translations asked for
    const char* what;
  };
  const Case cases[] = {
      {{keymap::Kb(0x04), 0, 0}, true, KeyFields{0x41, 0x1E, 0x0008}, {3}, "A by usage: scan code, vk from the layout"},
      {{keymap::Kb(0x04), 0, 0}, false, KeyFields{0x41, 0x1E, 0x000A}, {3}, "A released"},
      {{keymap::kRightCtrl, 0, 0}, true, KeyFields{0xA3, 0x1D, 0x0009}, {3}, "right Ctrl: extended"},
      {{keymap::kRightCtrl, 0xA3, 0xE01D}, false, KeyFields{0xA3, 0x1D, 0x000B}, {3}, "right Ctrl released"},
      {{0, 0x5A, 0x1E},
       true,
       KeyFields{0x41, 0x1E, 0x0008},
       {3},
       "the layout's virtual key, not the sender's, rides with a scan code"},
      {{0, 0, 0x2F}, true, KeyFields{0, 0x2F, 0x0008}, {3}, "a scan code the layout does not know"},
      {{0, 0xAF, 0}, true, KeyFields{0xAF, 0x30, 0x0001}, {4}, "volume up: vk, scan from the system, extended"},
      {{0, 0x2C, 0xE037}, true, KeyFields{0x2C, 0x37, 0x0001}, {}, "Print Screen: vk with its scan code"},
      {{0, 0x2C, 0xE037}, false, KeyFields{0x2C, 0x37, 0x0003}, {}, "Print Screen released"},
      {{0, 0x41, 0}, true, KeyFields{0x41, 0x1E, 0}, {4}, "a virtual key alone"},
      {{0, 0x13, 0xE11D}, true, KeyFields{0x13, 0, 0}, {4}, "an 0xE1 code is neither sent nor taken from the system"},
      {{0, 0, 0xE11D}, true, std::nullopt, {}, "an 0xE1 code alone: nothing"},
      {{}, true, std::nullopt, {}, "the zero key: nothing"},
      {{keymap::Kb(0x32), 0, 0}, true, std::nullopt, {}, "a usage without Windows codes: nothing"},
  };
  for (const Case& c : cases) {
    std::vector<std::uint32_t> kinds;
    EXPECT_EQ(KeyFieldsOf(c.key, c.down, FakeMap{&kinds}), c.want) << c.what;
    EXPECT_EQ(kinds, c.kinds) << c.what;
  }
}

TEST(WinCover, CoordinatesTravelAsTwosComplement) {
  for (std::int32_t v : {0, 1, -1, -1920, 3839, INT32_MIN, INT32_MAX}) {
    EXPECT_LE(PackCoord(v), 0xFFFFFFFFu) << v;
    EXPECT_EQ(UnpackCoord(PackCoord(v)), v);
    // Bits above the low 32 (a sign-extended parameter) are ignored.
    EXPECT_EQ(UnpackCoord(PackCoord(v) | 0xFFFFFFFF00000000u), v);
  }
  EXPECT_EQ(PackCoord(-1), 0xFFFFFFFFu);
}

}  // namespace
}  // namespace platform::win
