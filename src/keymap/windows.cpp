#include "keymap/windows.h"

#include <array>

#include "keymap/lookup.h"
#include "keymap/usage.h"

namespace keymap {
namespace {

struct ModifierRow {
  std::uint16_t vk;
  std::uint32_t usage;
};

// The side-specific modifier codes. A hook reports these (never the plain
// VK_SHIFT, VK_CONTROL, VK_MENU), and their scan codes are unreliable: the
// right Shift comes with the extended flag on some keyboards.
constexpr std::array<ModifierRow, 8> kModifierVK{{
    {0xA0, kLeftShift},
    {0xA1, kRightShift},
    {0xA2, kLeftCtrl},
    {0xA3, kRightCtrl},
    {0xA4, kLeftAlt},
    {0xA5, kRightAlt},
    {0x5B, kLeftMeta},
    {0x5C, kRightMeta},
}};

constexpr std::uint16_t kVkHanja = 0x19;
constexpr std::uint16_t kScanRightCtrl = 0xE01D;

}  // namespace

std::uint32_t ModifierVK(std::uint16_t vk) {
  for (const ModifierRow& row : kModifierVK) {
    if (row.vk == vk) return row.usage;
  }
  return 0;
}

bool SpecialVK(std::uint16_t vk) {
  switch (vk) {
    case 0x03:  // VK_CANCEL (Ctrl+Break)
    case 0x13:  // VK_PAUSE
    case 0x15:  // VK_HANGUL
    case 0x19:  // VK_HANJA
    case 0x2C:  // VK_SNAPSHOT
    case 0x5F:  // VK_SLEEP
    case 0x90:  // VK_NUMLOCK
      return true;
    default:
      return vk >= 0xA6 && vk <= 0xB7;
  }
}

std::uint32_t FromWindows(std::uint16_t vk, std::uint16_t scan) {
  if (const std::uint32_t usage = ModifierVK(vk); usage != 0) return usage;
  // A Korean layout reports the right Ctrl key as the Hanja key; its scan
  // code still tells the two apart.
  if (vk == kVkHanja && scan == kScanRightCtrl) return kRightCtrl;
  if (SpecialVK(vk)) {
    if (const std::uint32_t usage = VKToUsage(vk); usage != 0) return usage;
  }
  return WinToUsage(scan);
}

WinKeyCodes WindowsInject(std::uint32_t usage, std::uint16_t vk, std::uint16_t scan) {
  if (vk == 0 && scan == 0) {
    scan = UsageToWin(usage);
    vk = UsageToVK(usage);
  }
  if (vk == 0 && scan == 0) return {};
  // Only plain and 0xE0-prefixed codes can be sent as a scan code.
  const std::uint16_t high = scan >> 8;
  if (high != 0x00 && high != 0xE0) scan = 0;
  if (scan != 0 && !SpecialVK(vk)) return {vk, scan, false};
  return {vk, scan, vk != 0};
}

}  // namespace keymap
