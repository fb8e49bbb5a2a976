#include "keymap/windows.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "keymap/lookup.h"
#include "keymap/table.h"
#include "keymap/usage.h"

namespace keymap {
namespace {

TEST(WindowsKeys, SpecialVirtualKeys) {
  for (std::uint16_t vk : {0x03, 0x13, 0x15, 0x19, 0x2C, 0x5F, 0x90, 0xA6, 0xAD, 0xB7}) {
    EXPECT_TRUE(SpecialVK(vk)) << std::hex << vk;
  }
  for (std::uint16_t vk : {0x00, 0x02, 0x14, 0x1B, 0x41, 0x5B, 0x91, 0xA0, 0xA5, 0xB8, 0xFF, 0x1A6}) {
    EXPECT_FALSE(SpecialVK(vk)) << std::hex << vk;
  }
  // The keys known by virtual-key code are exactly the special ones, so none
  // of them is ever sent by a scan code that does not identify it.
  for (const VkRow& row : kVkTable) EXPECT_TRUE(SpecialVK(row.vk)) << std::hex << row.vk;
}

TEST(WindowsKeys, FromWindowsFirstMatchWins) {
  struct Case {
    std::uint16_t vk, scan;
    std::uint32_t usage;
    const char* what;
  };
  const Case cases[] = {
      {0x41, 0x001E, Kb(0x04), "A by its scan code"},
      {0x00, 0x001E, Kb(0x04), "a scan code alone is enough"},
      {0x42, 0x001E, Kb(0x04), "the scan code wins over an ordinary virtual key (layouts differ)"},
      {0xA0, 0x002A, kLeftShift, "left Shift"},
      {0xA1, 0x0036, kRightShift, "right Shift"},
      {0xA1, 0xE036, kRightShift, "right Shift by its virtual key, whatever the scan code"},
      {0xA2, 0x001D, kLeftCtrl, "left Ctrl"},
      {0xA3, 0xE01D, kRightCtrl, "right Ctrl"},
      {0xA4, 0x0038, kLeftAlt, "left Alt"},
      {0xA5, 0xE038, kRightAlt, "AltGr is right Alt"},
      {0x5B, 0xE05B, kLeftMeta, "left Windows key"},
      {0x5C, 0xE05C, kRightMeta, "right Windows key"},
      {0x19, 0xE01D, kRightCtrl, "right Ctrl reported as Hanja by a Korean layout"},
      {0x19, 0x0071, kLang2, "the Hanja key"},
      {0x19, 0x00F1, kLang2, "Hanja by its virtual key, whatever the scan code"},
      {0x15, 0x0072, kLang1, "Hangul"},
      {0x90, 0xE045, kNumLock, "Num Lock"},
      {0x13, 0x0045, kPause, "Pause, on the same scan byte as Num Lock"},
      {0x13, 0xE045, kPause, "Pause even with Num Lock's scan code"},
      {0x90, 0x0045, kNumLock, "Num Lock even with Pause's scan code"},
      {0x2C, 0xE037, kPrintScreen, "Print Screen"},
      {0xAF, 0x0000, Kb(0x80), "volume up without a scan code"},
      {0xB3, 0xE022, kPageConsumer | 0x0CD, "play/pause"},
      {0x5F, 0xE05F, 0, "Sleep is special but has no usage, and its scan code none either"},
      {0x03, 0xE046, 0, "Ctrl+Break has no usage"},
      {0x0D, 0xE01C, Kb(0x58), "keypad Enter"},
      {0x0D, 0x001C, kEnter, "Enter"},
      {0xFF, 0x00F0, 0, "a key neither table holds"},
      {0x00, 0xE1FF, 0, "a scan code with another prefix"},
      {0x00, 0x0000, 0, "nothing at all"},
  };
  for (const Case& c : cases) EXPECT_EQ(FromWindows(c.vk, c.scan), c.usage) << c.what;
}

TEST(WindowsKeys, ModifierVirtualKeysAreTheEightSideSpecificOnes) {
  int found = 0;
  for (std::uint32_t vk = 0; vk <= 0xFFFF; ++vk) {
    const std::uint32_t usage = ModifierVK(static_cast<std::uint16_t>(vk));
    if (usage == 0) continue;
    ++found;
    EXPECT_GE(usage, kLeftCtrl) << std::hex << vk;
    EXPECT_LE(usage, kRightMeta) << std::hex << vk;
  }
  EXPECT_EQ(found, 8);
  EXPECT_EQ(ModifierVK(0x10), 0u);  // the side-less Shift
  EXPECT_EQ(ModifierVK(0x11), 0u);  // the side-less Ctrl
}

TEST(WindowsKeys, WindowsInjectChoosesScanOrVirtualKey) {
  struct Case {
    std::uint32_t usage;
    std::uint16_t vk, scan;
    WinKeyCodes want;
    const char* what;
  };
  const Case cases[] = {
      {Kb(0x04), 0, 0, {0, 0x1E, false}, "A by usage only: scan code from the table"},
      {kRightCtrl, 0, 0, {0, 0xE01D, false}, "right Ctrl by usage: the extended scan code"},
      {Kb(0x04), 0x41, 0x1E, {0x41, 0x1E, false}, "carried codes, ordinary key: by scan code"},
      {0, 0x41, 0x1E, {0x41, 0x1E, false}, "carried codes without a usage"},
      {Kb(0x05), 0x41, 0x1E, {0x41, 0x1E, false}, "carried codes win over the usage"},
      {0, 0xAF, 0, {0xAF, 0, true}, "volume up, virtual key only"},
      {Kb(0x80), 0, 0, {0xAF, 0xE030, true}, "volume up by usage: special, so by virtual key"},
      {0, 0x2C, 0xE037, {0x2C, 0xE037, true}, "Print Screen: by virtual key with its scan code"},
      {kPause, 0, 0, {0x13, 0x45, true}, "Pause by usage"},
      {kLang1, 0, 0, {0x15, 0x72, true}, "Hangul by usage"},
      {0, 0x13, 0xE11D, {0x13, 0, true}, "an 0xE1 scan code is dropped; the virtual key stays"},
      {0, 0, 0xE11D, {0, 0, false}, "an 0xE1 scan code alone: nothing to send"},
      {0, 0x41, 0, {0x41, 0, true}, "an ordinary virtual key without scan code"},
      {0, 0, 0x1E, {0, 0x1E, false}, "a scan code without virtual key"},
      {Kb(0x32), 0, 0, {0, 0, false}, "a usage with no Windows code"},
      {0, 0, 0, {0, 0, false}, "the zero key"},
      {0xC0001, 0, 0, {0, 0, false}, "an unknown consumer usage"},
  };
  for (const Case& c : cases) EXPECT_EQ(WindowsInject(c.usage, c.vk, c.scan), c.want) << c.what;
}

TEST(WindowsKeys, EveryTableKeyComesBackAsItself) {
  // What the injector sends for a usage is what a hook on the receiving side
  // reads back as the same usage.
  for (const KeyRow& row : kTable) {
    const WinKeyCodes codes = WindowsInject(row.usage, 0, 0);
    ASSERT_TRUE(codes.vk != 0 || codes.scan != 0) << row.name;
    EXPECT_EQ(FromWindows(codes.vk, codes.scan), row.usage) << row.name;
  }
}

}  // namespace
}  // namespace keymap
