// Plain value types of keyboard and pointer input, shared by capture, the
// wire and injection. No back end knowledge lives here.
#pragma once

#include <cstdint>
#include <string_view>

namespace input {

// A key as it travels between computers. The HID usage is the key's identity
// everywhere; the Windows codes ride along when the sender knows them, so a
// Windows receiver can replay exactly what a Windows sender saw.
struct Key {
  // HID usage: usage page in the high 16 bits (0x07 keyboard, 0x0C consumer),
  // usage id in the low 16 bits. 0 when the key has no known usage.
  std::uint32_t usage = 0;
  // Windows virtual-key code, 0 when not known.
  std::uint16_t win_vk = 0;
  // Windows scan code: the set 1 make code with 0xE0 in the high byte for
  // extended keys, 0 when not known.
  std::uint16_t win_scan = 0;

  // The identity that pairs a press with its release: the usage when there is
  // one, else the virtual key tagged 0xFFFF0000, else the scan code tagged
  // 0xFFFE0000. The tags keep the three kinds apart: no real key lies on the
  // usage pages 0xFFFF or 0xFFFE.
  constexpr std::uint32_t ID() const {
    if (usage != 0) return usage;
    if (win_vk != 0) return 0xFFFF0000u | win_vk;
    return 0xFFFE0000u | win_scan;
  }
  constexpr bool IsZero() const { return usage == 0 && win_vk == 0 && win_scan == 0; }

  constexpr bool operator==(const Key&) const = default;
};

// A mouse button. Values come from peers, so any byte may arrive: code that
// switches on a Button must treat unnamed values as unknown buttons.
enum class Button : std::uint8_t {
  None = 0,
  Left = 1,
  Right = 2,
  Middle = 3,
  X1 = 4,  // back
  X2 = 5,  // forward
};

// The button's name for the user, translated ("?" for an unknown value).
// The text has static lifetime.
std::string_view String(Button button);

// Sets of held buttons are 32-bit masks with bit (1 << button) per button, so
// the left button alone is 2. Values that do not fit the mask give 0, never an
// out-of-range shift.
constexpr std::uint32_t ButtonMask(Button button) {
  const auto b = static_cast<std::uint8_t>(button);
  return b < 32 ? std::uint32_t{1} << b : 0;
}

// Wheel motion everywhere is a pair (dx, dy) of signed 32-bit values in
// 120ths of a notch: dy > 0 scrolls up (away from the user), dx > 0 scrolls
// right.
inline constexpr std::int32_t kWheelNotch = 120;

}  // namespace input
