// The choices of the cursor-return hotkey: the modifier combinations and the
// keys the user may pick in the window, in the window's order.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace app::health {

struct HotkeyMod {
  std::string_view value;  // stored in the settings' cursor_mod
  std::uint8_t bits;       // core::ModCtrl | ModAlt | ModShift
};

inline constexpr std::array<HotkeyMod, 6> kHotkeyMods{{
    {"ctrl", 1},
    {"alt", 2},
    {"shift", 4},
    {"ctrl+alt", 3},
    {"ctrl+shift", 5},
    {"alt+shift", 6},
}};

struct HotkeyKey {
  std::string_view value;  // the key's name in keymap::kTable; stored in cursor_hotkey
  std::string_view label;
  bool not_on_mac;  // withheld on a macOS computer
};

inline constexpr std::array<HotkeyKey, 19> kHotkeyKeys{{
    {"F1", "F1", false},
    {"F2", "F2", false},
    {"F3", "F3", false},
    {"F4", "F4", false},
    {"F5", "F5", false},
    {"F6", "F6", false},
    {"F7", "F7", false},
    {"F8", "F8", false},
    {"F9", "F9", false},
    {"F10", "F10", false},
    {"F11", "F11", false},
    {"F12", "F12", false},
    {"Pause", "Pause", true},
    {"ScrollLock", "Scroll Lock", true},
    {"Insert", "Insert", true},
    {"Home", "Home", false},
    {"End", "End", false},
    {"PageUp", "Page Up", false},
    {"PageDown", "Page Down", false},
}};

// One entry of a choice list in the window's state document.
struct UIChoice {
  std::string Value;  // JSON "value"
  std::string Label;  // JSON "label"
};

// The row of a key value; null when it has none.
const HotkeyKey* FindHotkeyKey(std::string_view value);
// The row of a modifier value; null when it has none.
const HotkeyMod* FindHotkeyMod(std::string_view value);
// Whether the key value may be chosen on a computer with this OS word.
bool HotkeyKeyAllowed(std::string_view value, std::string_view os);
// "ctrl" -> "Ctrl", "alt" -> "Alt" ("Option" on macOS), "shift" -> "Shift",
// other parts as they are; joined with " + ".
std::string ModLabelFor(std::string_view mod, std::string_view os);
// One choice per modifier row, in order.
std::vector<UIChoice> ModChoicesFor(std::string_view os);

}  // namespace app::health
