#include "core/key_mapper.h"

#include <gtest/gtest.h>

namespace coretest {
namespace {

constexpr input::Key kCtrlWin{.usage = 0x700E0, .win_vk = 0xA2, .win_scan = 0x1D};
constexpr input::Key kA{.usage = 0x70004, .win_vk = 0x41, .win_scan = 0x1E};
constexpr input::Key kCaps{.usage = 0x70039, .win_vk = 0x14, .win_scan = 0x3A};

TEST(KeyMapper, NoMapperUnlessExactlyOneMacAndSomethingToDo) {
  const core::KeyMapOptions none[] = {
      {.self_mac = true, .peer_mac = true, .swap_ctrl_cmd = true, .caps_hangul = true},
      {.self_mac = false, .peer_mac = false, .swap_ctrl_cmd = true, .caps_hangul = true},
      {.self_mac = true, .peer_mac = false, .swap_ctrl_cmd = false, .caps_hangul = false},
      {.self_mac = false, .peer_mac = true, .swap_ctrl_cmd = false, .caps_hangul = true},  // caps needs self_mac
  };
  for (const auto& o : none) EXPECT_FALSE(core::NewKeyMapper(o));
}

TEST(KeyMapper, SwapsCtrlAndCommandWithUsageOnly) {
  auto map = core::NewKeyMapper({.self_mac = false, .peer_mac = true, .swap_ctrl_cmd = true, .caps_hangul = true});
  ASSERT_TRUE(map);
  struct Case {
    input::Key in;
    input::Key out;
  };
  const Case cases[] = {
      {kCtrlWin, {.usage = 0x700E3}},
      {{.usage = 0x700E3, .win_vk = 0x5B, .win_scan = 0xE05B}, {.usage = 0x700E0}},
      {{.usage = 0x700E4}, {.usage = 0x700E7}},
      {{.usage = 0x700E7}, {.usage = 0x700E4}},
      {kA, kA},
      {kCaps, kCaps},  // caps needs this computer to be the Mac
  };
  for (const auto& tc : cases) EXPECT_EQ(map(tc.in), tc.out) << std::hex << tc.in.usage;
}

TEST(KeyMapper, MacCapsLockBecomesTheKoreanEnglishKey) {
  auto map = core::NewKeyMapper({.self_mac = true, .peer_mac = false, .swap_ctrl_cmd = false, .caps_hangul = true});
  ASSERT_TRUE(map);
  EXPECT_EQ(map(kCaps), (input::Key{.usage = 0x70090}));
  EXPECT_EQ(map(kCtrlWin), kCtrlWin);
}

}  // namespace
}  // namespace coretest
