// HID usages by name. A usage is the usage page in the high 16 bits and the
// usage id in the low 16 bits.
#pragma once

#include <cstdint>

namespace keymap {

inline constexpr std::uint32_t kPageKeyboard = 0x70000;
inline constexpr std::uint32_t kPageConsumer = 0xC0000;

// The keyboard-page usage with the given id.
constexpr std::uint32_t Kb(std::uint16_t id) { return kPageKeyboard | id; }

// Whether the usage lies on the keyboard page.
constexpr bool IsKeyboard(std::uint32_t usage) { return (usage & 0xFFFF0000u) == kPageKeyboard; }

inline constexpr std::uint32_t kV = Kb(0x19);
inline constexpr std::uint32_t kDigit4 = Kb(0x21);
inline constexpr std::uint32_t kEnter = Kb(0x28);
inline constexpr std::uint32_t kEscape = Kb(0x29);
inline constexpr std::uint32_t kBackspace = Kb(0x2A);
inline constexpr std::uint32_t kCapsLock = Kb(0x39);
inline constexpr std::uint32_t kF2 = Kb(0x3B);
inline constexpr std::uint32_t kF12 = Kb(0x45);
inline constexpr std::uint32_t kPrintScreen = Kb(0x46);
inline constexpr std::uint32_t kScrollLock = Kb(0x47);
inline constexpr std::uint32_t kPause = Kb(0x48);
inline constexpr std::uint32_t kDelete = Kb(0x4C);  // forward delete
inline constexpr std::uint32_t kNumLock = Kb(0x53);
inline constexpr std::uint32_t kLang1 = Kb(0x90);  // the Korean/English key
inline constexpr std::uint32_t kLang2 = Kb(0x91);  // the Hanja key
inline constexpr std::uint32_t kLeftCtrl = Kb(0xE0);
inline constexpr std::uint32_t kLeftShift = Kb(0xE1);
inline constexpr std::uint32_t kLeftAlt = Kb(0xE2);
inline constexpr std::uint32_t kLeftMeta = Kb(0xE3);
inline constexpr std::uint32_t kRightCtrl = Kb(0xE4);
inline constexpr std::uint32_t kRightShift = Kb(0xE5);
inline constexpr std::uint32_t kRightAlt = Kb(0xE6);
inline constexpr std::uint32_t kRightMeta = Kb(0xE7);

// Marks a key table row without a macOS key code.
inline constexpr std::uint16_t kNoMac = 0xFFFF;

}  // namespace keymap
