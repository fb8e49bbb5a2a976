// Translations between HID usages and the key codes of each system.
//
// Every index is computed at compile time from the tables in keymap/table.h,
// so the lookups work from the first instruction of the program, need no
// start-up call and are safe from any thread without locks. Codes come from
// peers and devices: any value may be passed; unknown ones answer "none".
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace keymap {

// The key's name from the key table (the name under which the cursor-return
// hotkey is stored and keys are traced), or "?" when the usage has no row.
// The text has static lifetime.
std::string_view Name(std::uint32_t usage);
// The name, or nothing when the usage has no row.
std::optional<std::string_view> UsageToName(std::uint32_t usage);
// The usage of the first row whose name equals `name` exactly (case matters),
// 0 when none does.
std::uint32_t FromName(std::string_view name);

// Linux input event code (KEY_*) for the usage: keyboard-page usages through
// the kernel's HID keyboard table, all others through the consumer table.
// Nothing when the key has no code.
std::optional<std::uint16_t> ToLinux(std::uint32_t usage);
// The usage for a Linux input event code, 0 when unknown. (X11 key codes are
// the event code plus 8: subtract that first.)
std::uint32_t FromLinux(std::uint32_t code);

// Windows scan code (set 1 make code, 0xE0 in the high byte for extended keys)
// of the usage's key table row, 0 when it has none.
std::uint16_t UsageToWin(std::uint32_t usage);
// The usage whose row has this scan code, 0 when none.
std::uint32_t WinToUsage(std::uint16_t scan);

// Windows virtual-key code for the keys that Windows identifies better by
// virtual key than by scan code, 0 for every other usage.
std::uint16_t UsageToVK(std::uint32_t usage);
// The usage for one of those virtual keys, 0 for any other.
std::uint32_t VKToUsage(std::uint16_t vk);

// Apple virtual key code (kVK_*) of the usage, nothing when it has none.
std::optional<std::uint16_t> UsageToMac(std::uint32_t usage);
// The usage for an Apple virtual key code, 0 when unknown.
std::uint32_t MacToUsage(std::uint16_t mac);

}  // namespace keymap
