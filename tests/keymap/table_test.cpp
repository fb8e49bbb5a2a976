#include "keymap/table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "keymap/lookup.h"
#include "keymap/usage.h"

namespace keymap {
namespace {

TEST(KeyTable, RowsAreCompleteAndUnique) {
  ASSERT_EQ(kTable.size(), 144u);
  std::set<std::uint32_t> usages;
  std::set<std::string_view> names;
  std::set<std::uint16_t> scans;
  std::set<std::uint16_t> macs;
  int keyboard = 0, consumer = 0, with_mac = 0;
  for (const KeyRow& row : kTable) {
    SCOPED_TRACE(std::string(row.name));
    EXPECT_TRUE(usages.insert(row.usage).second) << "usage";
    EXPECT_TRUE(names.insert(row.name).second) << "name";
    EXPECT_FALSE(row.name.empty());
    EXPECT_NE(row.name, "?");  // the text Name() gives for unknown usages
    EXPECT_NE(row.win_scan, 0u) << "every row has a scan code";
    EXPECT_TRUE(row.win_scan <= 0xFF || (row.win_scan >> 8) == 0xE0) << std::hex << row.win_scan;
    EXPECT_TRUE(scans.insert(row.win_scan).second) << "scan code";
    if (row.mac != kNoMac) {
      EXPECT_LT(row.mac, 128u);
      EXPECT_TRUE(macs.insert(row.mac).second) << "mac code";
      ++with_mac;
    }
    if (IsKeyboard(row.usage)) {
      ++keyboard;
      EXPECT_LE(row.usage & 0xFFFF, 0xE7u);
    } else {
      EXPECT_EQ(row.usage & 0xFFFF0000u, kPageConsumer);
      EXPECT_EQ(row.mac, kNoMac) << "consumer keys have no macOS code";
      ++consumer;
    }
  }
  EXPECT_EQ(keyboard, 129);
  EXPECT_EQ(consumer, 15);
  // No macOS code: PrintScreen, ScrollLock, Pause, F21-F24, KanaMode,
  // Convert, NonConvert and the fifteen consumer keys.
  EXPECT_EQ(with_mac, 144 - 25);
}

TEST(KeyTable, NamesInOrder) {
  // Spot checks across every run of the table, in table order.
  std::vector<std::string_view> names;
  for (const KeyRow& row : kTable) names.push_back(row.name);
  EXPECT_EQ(names[0], "A");
  EXPECT_EQ(names[25], "Z");
  EXPECT_EQ(names[26], "1");
  EXPECT_EQ(names[35], "0");
  EXPECT_EQ(names[45], "\\");
  EXPECT_EQ(names[51], "/");
  EXPECT_EQ(names[52], "CapsLock");
  EXPECT_EQ(names[64], "F12");
  EXPECT_EQ(names[77], "Up");
  EXPECT_EQ(names[94], "Num.");
  EXPECT_EQ(names[95], "Num=");
  EXPECT_EQ(names[98], "Menu");
  EXPECT_EQ(names[110], "F24");
  EXPECT_EQ(names[119], "한/영");
  EXPECT_EQ(names[120], "한자");
  EXPECT_EQ(names[121], "LCtrl");
  EXPECT_EQ(names[128], "RWin");
  EXPECT_EQ(names[129], "NextTrack");
  EXPECT_EQ(names[143], "BrowserFavorites");
  // The key runs use consecutive usages.
  for (int i = 0; i < 26; ++i) EXPECT_EQ(kTable[i].usage, Kb(0x04 + i)) << names[i];
  for (int i = 121; i < 129; ++i) EXPECT_EQ(kTable[i].usage, Kb(0xE0 + (i - 121))) << names[i];
}

TEST(KeyTable, NamedUsagesHaveTheirRows) {
  struct Case {
    std::uint32_t usage;
    std::string_view name;
  };
  const Case cases[] = {
      {kV, "V"},
      {kDigit4, "4"},
      {kEnter, "Enter"},
      {kEscape, "Esc"},
      {kBackspace, "Backspace"},
      {kCapsLock, "CapsLock"},
      {kF2, "F2"},
      {kF12, "F12"},
      {kPrintScreen, "PrintScreen"},
      {kScrollLock, "ScrollLock"},
      {kPause, "Pause"},
      {kDelete, "Delete"},
      {kNumLock, "NumLock"},
      {kLang1, "한/영"},
      {kLang2, "한자"},
      {kLeftCtrl, "LCtrl"},
      {kLeftShift, "LShift"},
      {kLeftAlt, "LAlt"},
      {kLeftMeta, "LWin"},
      {kRightCtrl, "RCtrl"},
      {kRightShift, "RShift"},
      {kRightAlt, "RAlt"},
      {kRightMeta, "RWin"},
  };
  for (const Case& c : cases) EXPECT_EQ(Name(c.usage), c.name);
}

TEST(KeyTable, ScanCodesFollowTheSetOneTranslation) {
  // Representative rows of each kind: plain, extended, keypad, and the rows
  // that carry what a Windows hook reports rather than the translation table.
  struct Case {
    std::string_view name;
    std::uint16_t scan;
  };
  const Case cases[] = {
      {"A", 0x1E},       {"Esc", 0x01},           {"F11", 0x57},
      {"F12", 0x58},     {"PrintScreen", 0xE037}, {"Insert", 0xE052},
      {"Right", 0xE04D}, {"Num/", 0xE035},        {"NumEnter", 0xE01C},
      {"Num*", 0x37},    {"IntlBackslash", 0x56}, {"Menu", 0xE05D},
      {"F13", 0x64},     {"F24", 0x76},           {"IntlRo", 0x73},
      {"IntlYen", 0x7D}, {"RCtrl", 0xE01D},       {"LWin", 0xE05B},
      {"Mute", 0xE020},  {"PlayPause", 0xE022},   {"BrowserHome", 0xE032},
      {"Pause", 0x45},   {"NumLock", 0xE045},     {"한/영", 0x72},
      {"한자", 0x71},
  };
  for (const Case& c : cases) EXPECT_EQ(UsageToWin(FromName(c.name)), c.scan) << c.name;
}

TEST(KeyTable, MacCodesAreApplePositions) {
  struct Case {
    std::string_view name;
    std::uint16_t mac;
  };
  const Case cases[] = {
      {"A", 0x00},     {"S", 0x01},           {"Q", 0x0C},         {"1", 0x12},      {"5", 0x17},     {"0", 0x1D},
      {"Enter", 0x24}, {"Esc", 0x35},         {"Backspace", 0x33}, {"Delete", 0x75}, {"Insert", 114}, {"NumLock", 71},
      {"Menu", 110},   {"IntlBackslash", 10}, {"IntlRo", 94},      {"IntlYen", 93},  {"Num,", 95},    {"한/영", 104},
      {"한자", 102},   {"LWin", 0x37},        {"RWin", 0x36},      {"LAlt", 0x3A},   {"RAlt", 0x3D},  {"F1", 0x7A},
      {"F20", 0x5A},   {"Num=", 0x51},        {"Mute", 0x4A},
  };
  for (const Case& c : cases) EXPECT_EQ(UsageToMac(FromName(c.name)), c.mac) << c.name;
}

TEST(VkTable, RowsAreUniqueAndPointAtTableRows) {
  ASSERT_EQ(kVkTable.size(), 23u);
  std::set<std::uint16_t> vks;
  std::set<std::uint32_t> usages;
  for (const VkRow& row : kVkTable) {
    EXPECT_TRUE(vks.insert(row.vk).second) << row.vk;
    EXPECT_TRUE(usages.insert(row.usage).second) << row.usage;
    EXPECT_NE(Name(row.usage), "?") << std::hex << row.usage;
    EXPECT_LE(row.vk, 0xFFu);
  }
}

TEST(ConsumerLinux, EveryConsumerRowHasOneCode) {
  ASSERT_EQ(kConsumerLinux.size(), 15u);
  std::set<std::uint32_t> usages;
  std::set<std::uint16_t> codes;
  for (const ConsumerRow& row : kConsumerLinux) {
    EXPECT_TRUE(usages.insert(row.usage).second);
    EXPECT_TRUE(codes.insert(row.code).second);
    EXPECT_EQ(row.usage & 0xFFFF0000u, kPageConsumer);
    EXPECT_NE(Name(row.usage), "?");
  }
  for (const KeyRow& row : kTable) {
    if (!IsKeyboard(row.usage)) {
      EXPECT_EQ(usages.count(row.usage), 1u) << row.name;
    }
  }
}

TEST(HidKeyboard, EveryKeyboardRowHasALinuxCode) {
  ASSERT_EQ(kHidKeyboard.size(), 256u);
  for (const KeyRow& row : kTable) {
    if (IsKeyboard(row.usage)) {
      EXPECT_NE(kHidKeyboard[row.usage & 0xFF], 0u) << row.name;
    }
  }
  // The kernel reports nothing for the reserved and error usages.
  for (int id = 0; id < 4; ++id) EXPECT_EQ(kHidKeyboard[id], 0u);
}

}  // namespace
}  // namespace keymap
