#include "input/event.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

#include "i18n/i18n.h"

namespace input {
namespace {

TEST(Key, IDPrefersUsageThenVirtualKeyThenScanCode) {
  struct Case {
    Key key;
    std::uint32_t id;
  };
  const Case cases[] = {
      {{.usage = 0, .win_vk = 0x90, .win_scan = 0xE045}, 0xFFFF0090},
      {{.usage = 0, .win_vk = 0, .win_scan = 0x45}, 0xFFFE0045},
      {{.usage = 0x70045, .win_vk = 0x7B, .win_scan = 0x58}, 0x70045},
      {{.usage = 0x70045, .win_vk = 0, .win_scan = 0}, 0x70045},
      {{.usage = 0, .win_vk = 0, .win_scan = 0xE05B}, 0xFFFEE05B},
      {{.usage = 0, .win_vk = 0xFFFF, .win_scan = 0}, 0xFFFFFFFF},
      {{}, 0xFFFE0000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.key.ID(), c.id) << std::hex << c.key.usage << " " << c.key.win_vk << " " << c.key.win_scan;
  }
}

TEST(Key, PressAndReleaseOfTheSameKeyPairUpWhateverWindowsCodesTheyCarry) {
  // A Linux sender fills only the usage; a Windows sender adds its codes.
  const Key from_linux{.usage = 0x70004};
  const Key from_windows{.usage = 0x70004, .win_vk = 0x41, .win_scan = 0x1E};
  EXPECT_EQ(from_linux.ID(), from_windows.ID());
  // A virtual key and a scan code of equal value are different keys.
  EXPECT_NE((Key{.win_vk = 0x45}).ID(), (Key{.win_scan = 0x45}).ID());
}

TEST(Key, IsZeroOnlyWhenAllThreeFieldsAreZero) {
  EXPECT_TRUE(Key{}.IsZero());
  EXPECT_FALSE((Key{.usage = 1}).IsZero());
  EXPECT_FALSE((Key{.win_vk = 1}).IsZero());
  EXPECT_FALSE((Key{.win_scan = 1}).IsZero());
}

TEST(Button, MaskHasOneBitPerButtonAndNoneForValuesBeyondTheMask) {
  EXPECT_EQ(ButtonMask(Button::Left), 2u);
  EXPECT_EQ(ButtonMask(Button::Right), 4u);
  EXPECT_EQ(ButtonMask(Button::Middle), 8u);
  EXPECT_EQ(ButtonMask(Button::X1), 16u);
  EXPECT_EQ(ButtonMask(Button::X2), 32u);
  EXPECT_EQ(ButtonMask(Button{31}), 0x80000000u);
  // Peers may send any byte; a shift past 31 would be undefined.
  for (int b = 32; b <= 255; ++b) EXPECT_EQ(ButtonMask(Button(b)), 0u) << b;
}

TEST(Button, StringNamesTheFiveButtonsAndMarksOthersUnknown) {
  EXPECT_EQ(String(Button::Left), i18n::T("왼쪽"));
  EXPECT_EQ(String(Button::Right), i18n::T("오른쪽"));
  EXPECT_EQ(String(Button::Middle), i18n::T("가운데"));
  EXPECT_EQ(String(Button::X1), "X1");
  EXPECT_EQ(String(Button::X2), "X2");
  for (int b : {0, 6, 7, 32, 255}) EXPECT_EQ(String(Button(b)), "?") << b;
  EXPECT_NE(String(Button::Left), String(Button::Right));
  EXPECT_NE(String(Button::Right), String(Button::Middle));
}

}  // namespace
}  // namespace input
