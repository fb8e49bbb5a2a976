#include "keymap/lookup.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include "keymap/table.h"
#include "keymap/usage.h"

namespace keymap {
namespace {

TEST(Name, NamesTableRowsAndMarksOthers) {
  struct Case {
    std::uint32_t usage;
    std::string_view name;
  };
  const Case cases[] = {
      {0x70004, "A"},     {0x70027, "0"},    {0x70031, "\\"},   {0x70045, "F12"},
      {0x70090, "한/영"}, {0x70091, "한자"}, {0x700E3, "LWin"}, {0xC022A, "BrowserFavorites"},
      {0x70032, "?"},     {0x70000, "?"},    {0, "?"},          {0x70104, "?"},
      {0xC0001, "?"},     {0x00004, "?"},    {0xFFFFFFFF, "?"}, {0x80004, "?"},
  };
  for (const Case& c : cases) EXPECT_EQ(Name(c.usage), c.name) << std::hex << c.usage;
  EXPECT_EQ(UsageToName(0x70032), std::nullopt);
  EXPECT_EQ(UsageToName(0xC00CD), "PlayPause");
}

TEST(FromName, FindsExactNamesOnly) {
  EXPECT_EQ(FromName("F12"), 0x70045u);
  EXPECT_EQ(FromName("f12"), 0u);
  EXPECT_EQ(FromName("한/영"), kLang1);
  EXPECT_EQ(FromName("Num,"), 0x70085u);
  EXPECT_EQ(FromName("'"), 0x70034u);
  EXPECT_EQ(FromName("NextTrack"), 0xC00B5u);
  EXPECT_EQ(FromName(""), 0u);
  EXPECT_EQ(FromName("?"), 0u);
  EXPECT_EQ(FromName("F12 "), 0u);
  EXPECT_EQ(FromName(std::string_view("F\0", 2)), 0u);
}

TEST(ToLinux, KeyboardPageThroughTheKernelTableOthersThroughConsumerKeys) {
  struct Case {
    std::uint32_t usage;
    std::optional<std::uint16_t> code;
  };
  const Case cases[] = {
      {0x70004, 30},           {0xC00CD, 164},          {0x70031, 43},
      {0x70032, 43},  // the kernel maps both backslash usages to one code
      {0x70090, 122},          {0x700E7, 126},          {0x700E8, 164},  // keyboard-page media ids exist too
      {0xC0226, 128},          {0xC0001, std::nullopt}, {0x70000, std::nullopt},
      {0x70082, std::nullopt}, {0x700FF, std::nullopt}, {0x70100, std::nullopt},
      {0x7FFFF, std::nullopt}, {0, std::nullopt},       {0xFFFFFFFF, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ToLinux(c.usage), c.code) << std::hex << c.usage;
}

TEST(FromLinux, FirstUsageWinsAndConsumerKeysTakeOverOnlyCodesWithoutWindowsKey) {
  struct Case {
    std::uint32_t code;
    std::uint32_t usage;
  };
  const Case cases[] = {
      {30, 0x70004},  {43, 0x70031},                   // backslash, not the non-US hash key
      {111, 0x7004C},                                  // delete, not Clear or keypad Clear
      {128, 0xC0226},                                  // stop: the keyboard Stop usage cannot reach Windows
      {164, 0xC00CD}, {163, 0xC00B5}, {113, 0x7007F},  // mute stays with the keyboard page
      {125, 0x700E3}, {99, 0x70046},  {0, 0},         {240, 0}, {0x2FF, 0}, {0x300, 0}, {0xFFFFFFFF, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(FromLinux(c.code), c.usage) << c.code;
}

TEST(FromLinux, RoundTripsEveryKeyTableRowWithALinuxCode) {
  for (const KeyRow& row : kTable) {
    const auto code = ToLinux(row.usage);
    ASSERT_TRUE(code.has_value()) << row.name;
    EXPECT_EQ(FromLinux(*code), row.usage) << row.name;
  }
}

TEST(Windows, ScanCodesRoundTripAndHookCodesAreUsed) {
  EXPECT_EQ(UsageToWin(0x70004), 0x001Eu);
  EXPECT_EQ(UsageToWin(kPause), 0x0045u);
  EXPECT_EQ(UsageToWin(kNumLock), 0xE045u);
  EXPECT_EQ(UsageToWin(kLang1), 0x0072u);
  EXPECT_EQ(UsageToWin(kLang2), 0x0071u);
  EXPECT_EQ(UsageToWin(kRightAlt), 0xE038u);
  EXPECT_EQ(UsageToWin(0x70032), 0u);
  EXPECT_EQ(UsageToWin(0), 0u);
  EXPECT_EQ(WinToUsage(0xE045), kNumLock);
  EXPECT_EQ(WinToUsage(0x0045), kPause);
  EXPECT_EQ(WinToUsage(0x001D), kLeftCtrl);
  EXPECT_EQ(WinToUsage(0xE01D), kRightCtrl);
  EXPECT_EQ(WinToUsage(0xE022), 0xC00CDu);
  for (std::uint16_t unknown : {0x0000, 0x00FF, 0xE000, 0xE1FF, 0xE11D, 0xFFFF}) {
    EXPECT_EQ(WinToUsage(unknown), 0u) << std::hex << unknown;
  }
  for (const KeyRow& row : kTable) {
    EXPECT_EQ(UsageToWin(row.usage), row.win_scan) << row.name;
    EXPECT_EQ(WinToUsage(row.win_scan), row.usage) << row.name;
  }
}

TEST(Windows, VirtualKeysBothWays) {
  EXPECT_EQ(VKToUsage(0x15), kLang1);
  EXPECT_EQ(VKToUsage(0x19), kLang2);
  EXPECT_EQ(VKToUsage(0x2C), kPrintScreen);
  EXPECT_EQ(VKToUsage(0xAE), 0x70081u);  // volume down
  EXPECT_EQ(VKToUsage(0xB7), 0xC0192u);  // calculator
  EXPECT_EQ(UsageToVK(kNumLock), 0x90u);
  EXPECT_EQ(UsageToVK(0xC0226), 0xA9u);
  for (std::uint16_t unknown : {0x00, 0x41, 0xFF, 0x100, 0xFFFF}) EXPECT_EQ(VKToUsage(unknown), 0u) << unknown;
  EXPECT_EQ(UsageToVK(0x70004), 0u);
  EXPECT_EQ(UsageToVK(0), 0u);
  for (const VkRow& row : kVkTable) {
    EXPECT_EQ(VKToUsage(row.vk), row.usage);
    EXPECT_EQ(UsageToVK(row.usage), row.vk);
  }
}

TEST(Mac, CodesBothWaysIncludingCodeZero) {
  EXPECT_EQ(UsageToMac(0x70004), 0u);  // kVK_ANSI_A is 0, a real code
  EXPECT_EQ(MacToUsage(0), 0x70004u);
  EXPECT_EQ(UsageToMac(0x70049), 114u);  // Insert as Help
  EXPECT_EQ(UsageToMac(kNumLock), 71u);
  EXPECT_EQ(UsageToMac(kLang1), 104u);
  EXPECT_EQ(UsageToMac(kLang2), 102u);
  EXPECT_EQ(UsageToMac(kLeftMeta), 0x37u);
  EXPECT_EQ(UsageToMac(kPrintScreen), std::nullopt);
  EXPECT_EQ(UsageToMac(0xC00CD), std::nullopt);
  EXPECT_EQ(UsageToMac(0), std::nullopt);
  EXPECT_EQ(MacToUsage(kNoMac), 0u);
  EXPECT_EQ(MacToUsage(0x34), 0u);  // unused code
  EXPECT_EQ(MacToUsage(0x7F), 0u);
  EXPECT_EQ(MacToUsage(0x80), 0u);
  for (const KeyRow& row : kTable) {
    if (row.mac == kNoMac) continue;
    EXPECT_EQ(MacToUsage(row.mac), row.usage) << row.name;
  }
}

}  // namespace
}  // namespace keymap
