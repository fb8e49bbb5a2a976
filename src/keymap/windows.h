// The conversions between Windows key codes and HID usages that the Windows
// hook and injector make. They are pure and build on every system, so the
// tables are tested everywhere and a Linux node could read Windows codes the
// same way.
//
// Any thread; no state. Codes come from the system or from peers: any value
// may be passed, and unknown ones answer 0.
#pragma once

#include <cstdint>

namespace keymap {

// The usage of a side-specific modifier virtual-key code (left and right
// Shift, Ctrl, Alt and Windows key), 0 for any other code.
std::uint32_t ModifierVK(std::uint16_t vk);

// The keys whose scan code does not identify them reliably, and which are
// therefore known by their virtual-key code: Cancel (Ctrl+Break), Pause,
// Hangul, Hanja, Print Screen, Sleep, Num Lock and the browser, volume,
// media and launch keys 0xA6 to 0xB7.
bool SpecialVK(std::uint16_t vk);

// The usage of a key as a Windows low-level keyboard hook reports it: `scan`
// carries 0xE0 in its high byte for extended keys. 0 for a key that no table
// holds.
std::uint32_t FromWindows(std::uint16_t vk, std::uint16_t scan);

// What the Windows injector sends for a key.
struct WinKeyCodes {
  std::uint16_t vk = 0;
  // 0xE0 in the high byte for an extended key; the high byte is 0 or 0xE0.
  std::uint16_t scan = 0;
  // Send by virtual-key code (with the scan code alongside); otherwise by
  // scan code. Both codes 0: the key cannot be sent.
  bool use_vk = false;

  constexpr bool operator==(const WinKeyCodes&) const = default;
};

// The codes to send for a key given by its usage and the Windows codes it
// carries (each 0 when unknown). Codes the key carries win; a key without
// any takes those of its usage from the key tables. Ordinary keys go by scan
// code, so the receiving system types the key of its own layout at that
// position; the keys of SpecialVK go by virtual-key code.
WinKeyCodes WindowsInject(std::uint32_t usage, std::uint16_t vk, std::uint16_t scan);

}  // namespace keymap
