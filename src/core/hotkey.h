// The cursor-return hotkey: a set of modifiers and one key.
#pragma once

#include <cstdint>

namespace core {

inline constexpr std::uint8_t ModCtrl = 1;
inline constexpr std::uint8_t ModAlt = 2;
inline constexpr std::uint8_t ModShift = 4;

struct Hotkey {
  std::uint8_t mods = 0;  // ModCtrl | ModAlt | ModShift
  std::uint32_t key = 0;  // HID usage

  friend constexpr bool operator==(const Hotkey&, const Hotkey&) = default;
};

// Ctrl+F12.
inline constexpr Hotkey DefaultHotkey{ModCtrl, 0x70045};

}  // namespace core
