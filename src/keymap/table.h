// The key tables shared by every platform. Peers send Windows codes and HID
// usages whatever system they run, so every table builds everywhere.
//
// All tables are constant-initialised arrays: there is nothing to set up and
// no initialisation order to respect. Derived indexes live in lookup.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "keymap/usage.h"

namespace keymap {

struct KeyRow {
  std::uint32_t usage;
  // Windows scan code in the form of input::Key::win_scan; every row has one.
  std::uint16_t win_scan;
  // Apple virtual key code, or kNoMac.
  std::uint16_t mac;
  std::string_view name;
};

// Every key this system names. The scan codes are the USB HID to PS/2 set 1
// translation, except where a Windows low-level keyboard hook reports another
// code for the key (Pause, NumLock and the two Korean keys), because the hook
// is where Windows scan codes come from. macOS codes are the ANSI positions.
// No two rows share a usage, a name, a scan code or a macOS code.
inline constexpr std::array<KeyRow, 144> kTable{{
    {Kb(0x04), 0x001E, 0x00, "A"},
    {Kb(0x05), 0x0030, 0x0B, "B"},
    {Kb(0x06), 0x002E, 0x08, "C"},
    {Kb(0x07), 0x0020, 0x02, "D"},
    {Kb(0x08), 0x0012, 0x0E, "E"},
    {Kb(0x09), 0x0021, 0x03, "F"},
    {Kb(0x0A), 0x0022, 0x05, "G"},
    {Kb(0x0B), 0x0023, 0x04, "H"},
    {Kb(0x0C), 0x0017, 0x22, "I"},
    {Kb(0x0D), 0x0024, 0x26, "J"},
    {Kb(0x0E), 0x0025, 0x28, "K"},
    {Kb(0x0F), 0x0026, 0x25, "L"},
    {Kb(0x10), 0x0032, 0x2E, "M"},
    {Kb(0x11), 0x0031, 0x2D, "N"},
    {Kb(0x12), 0x0018, 0x1F, "O"},
    {Kb(0x13), 0x0019, 0x23, "P"},
    {Kb(0x14), 0x0010, 0x0C, "Q"},
    {Kb(0x15), 0x0013, 0x0F, "R"},
    {Kb(0x16), 0x001F, 0x01, "S"},
    {Kb(0x17), 0x0014, 0x11, "T"},
    {Kb(0x18), 0x0016, 0x20, "U"},
    {Kb(0x19), 0x002F, 0x09, "V"},
    {Kb(0x1A), 0x0011, 0x0D, "W"},
    {Kb(0x1B), 0x002D, 0x07, "X"},
    {Kb(0x1C), 0x0015, 0x10, "Y"},
    {Kb(0x1D), 0x002C, 0x06, "Z"},
    {Kb(0x1E), 0x0002, 0x12, "1"},
    {Kb(0x1F), 0x0003, 0x13, "2"},
    {Kb(0x20), 0x0004, 0x14, "3"},
    {Kb(0x21), 0x0005, 0x15, "4"},
    {Kb(0x22), 0x0006, 0x17, "5"},
    {Kb(0x23), 0x0007, 0x16, "6"},
    {Kb(0x24), 0x0008, 0x1A, "7"},
    {Kb(0x25), 0x0009, 0x1C, "8"},
    {Kb(0x26), 0x000A, 0x19, "9"},
    {Kb(0x27), 0x000B, 0x1D, "0"},
    {Kb(0x28), 0x001C, 0x24, "Enter"},
    {Kb(0x29), 0x0001, 0x35, "Esc"},
    {Kb(0x2A), 0x000E, 0x33, "Backspace"},
    {Kb(0x2B), 0x000F, 0x30, "Tab"},
    {Kb(0x2C), 0x0039, 0x31, "Space"},
    {Kb(0x2D), 0x000C, 0x1B, "-"},
    {Kb(0x2E), 0x000D, 0x18, "="},
    {Kb(0x2F), 0x001A, 0x21, "["},
    {Kb(0x30), 0x001B, 0x1E, "]"},
    {Kb(0x31), 0x002B, 0x2A, "\\"},
    {Kb(0x33), 0x0027, 0x29, ";"},
    {Kb(0x34), 0x0028, 0x27, "'"},
    {Kb(0x35), 0x0029, 0x32, "`"},
    {Kb(0x36), 0x0033, 0x2B, ","},
    {Kb(0x37), 0x0034, 0x2F, "."},
    {Kb(0x38), 0x0035, 0x2C, "/"},
    {Kb(0x39), 0x003A, 0x39, "CapsLock"},
    {Kb(0x3A), 0x003B, 0x7A, "F1"},
    {Kb(0x3B), 0x003C, 0x78, "F2"},
    {Kb(0x3C), 0x003D, 0x63, "F3"},
    {Kb(0x3D), 0x003E, 0x76, "F4"},
    {Kb(0x3E), 0x003F, 0x60, "F5"},
    {Kb(0x3F), 0x0040, 0x61, "F6"},
    {Kb(0x40), 0x0041, 0x62, "F7"},
    {Kb(0x41), 0x0042, 0x64, "F8"},
    {Kb(0x42), 0x0043, 0x65, "F9"},
    {Kb(0x43), 0x0044, 0x6D, "F10"},
    {Kb(0x44), 0x0057, 0x67, "F11"},
    {Kb(0x45), 0x0058, 0x6F, "F12"},
    {Kb(0x46), 0xE037, kNoMac, "PrintScreen"},
    {Kb(0x47), 0x0046, kNoMac, "ScrollLock"},
    {Kb(0x48), 0x0045, kNoMac, "Pause"},
    {Kb(0x49), 0xE052, 0x72, "Insert"},  // the Mac's Help key
    {Kb(0x4A), 0xE047, 0x73, "Home"},
    {Kb(0x4B), 0xE049, 0x74, "PageUp"},
    {Kb(0x4C), 0xE053, 0x75, "Delete"},
    {Kb(0x4D), 0xE04F, 0x77, "End"},
    {Kb(0x4E), 0xE051, 0x79, "PageDown"},
    {Kb(0x4F), 0xE04D, 0x7C, "Right"},
    {Kb(0x50), 0xE04B, 0x7B, "Left"},
    {Kb(0x51), 0xE050, 0x7D, "Down"},
    {Kb(0x52), 0xE048, 0x7E, "Up"},
    {Kb(0x53), 0xE045, 0x47, "NumLock"},  // the Mac's keypad Clear
    {Kb(0x54), 0xE035, 0x4B, "Num/"},
    {Kb(0x55), 0x0037, 0x43, "Num*"},
    {Kb(0x56), 0x004A, 0x4E, "Num-"},
    {Kb(0x57), 0x004E, 0x45, "Num+"},
    {Kb(0x58), 0xE01C, 0x4C, "NumEnter"},
    {Kb(0x59), 0x004F, 0x53, "Num1"},
    {Kb(0x5A), 0x0050, 0x54, "Num2"},
    {Kb(0x5B), 0x0051, 0x55, "Num3"},
    {Kb(0x5C), 0x004B, 0x56, "Num4"},
    {Kb(0x5D), 0x004C, 0x57, "Num5"},
    {Kb(0x5E), 0x004D, 0x58, "Num6"},
    {Kb(0x5F), 0x0047, 0x59, "Num7"},
    {Kb(0x60), 0x0048, 0x5B, "Num8"},
    {Kb(0x61), 0x0049, 0x5C, "Num9"},
    {Kb(0x62), 0x0052, 0x52, "Num0"},
    {Kb(0x63), 0x0053, 0x41, "Num."},
    {Kb(0x67), 0x0059, 0x51, "Num="},
    {Kb(0x85), 0x007E, 0x5F, "Num,"},
    {Kb(0x64), 0x0056, 0x0A, "IntlBackslash"},
    {Kb(0x65), 0xE05D, 0x6E, "Menu"},
    {Kb(0x68), 0x0064, 0x69, "F13"},
    {Kb(0x69), 0x0065, 0x6B, "F14"},
    {Kb(0x6A), 0x0066, 0x71, "F15"},
    {Kb(0x6B), 0x0067, 0x6A, "F16"},
    {Kb(0x6C), 0x0068, 0x40, "F17"},
    {Kb(0x6D), 0x0069, 0x4F, "F18"},
    {Kb(0x6E), 0x006A, 0x50, "F19"},
    {Kb(0x6F), 0x006B, 0x5A, "F20"},
    {Kb(0x70), 0x006C, kNoMac, "F21"},
    {Kb(0x71), 0x006D, kNoMac, "F22"},
    {Kb(0x72), 0x006E, kNoMac, "F23"},
    {Kb(0x73), 0x0076, kNoMac, "F24"},
    {Kb(0x7F), 0xE020, 0x4A, "Mute"},
    {Kb(0x80), 0xE030, 0x48, "VolumeUp"},
    {Kb(0x81), 0xE02E, 0x49, "VolumeDown"},
    {Kb(0x87), 0x0073, 0x5E, "IntlRo"},
    {Kb(0x89), 0x007D, 0x5D, "IntlYen"},
    {Kb(0x88), 0x0070, kNoMac, "KanaMode"},
    {Kb(0x8A), 0x0079, kNoMac, "Convert"},
    {Kb(0x8B), 0x007B, kNoMac, "NonConvert"},
    {Kb(0x90), 0x0072, 0x68, "한/영"},  // the Mac's JIS Kana key
    {Kb(0x91), 0x0071, 0x66, "한자"},   // the Mac's JIS Eisu key
    {Kb(0xE0), 0x001D, 0x3B, "LCtrl"},
    {Kb(0xE1), 0x002A, 0x38, "LShift"},
    {Kb(0xE2), 0x0038, 0x3A, "LAlt"},
    {Kb(0xE3), 0xE05B, 0x37, "LWin"},
    {Kb(0xE4), 0xE01D, 0x3E, "RCtrl"},
    {Kb(0xE5), 0x0036, 0x3C, "RShift"},
    {Kb(0xE6), 0xE038, 0x3D, "RAlt"},
    {Kb(0xE7), 0xE05C, 0x36, "RWin"},
    {kPageConsumer | 0x0B5, 0xE019, kNoMac, "NextTrack"},
    {kPageConsumer | 0x0B6, 0xE010, kNoMac, "PrevTrack"},
    {kPageConsumer | 0x0B7, 0xE024, kNoMac, "MediaStop"},
    {kPageConsumer | 0x0CD, 0xE022, kNoMac, "PlayPause"},
    {kPageConsumer | 0x183, 0xE06D, kNoMac, "MediaSelect"},
    {kPageConsumer | 0x18A, 0xE06C, kNoMac, "Mail"},
    {kPageConsumer | 0x192, 0xE021, kNoMac, "Calculator"},
    {kPageConsumer | 0x194, 0xE06B, kNoMac, "MyComputer"},
    {kPageConsumer | 0x221, 0xE065, kNoMac, "BrowserSearch"},
    {kPageConsumer | 0x223, 0xE032, kNoMac, "BrowserHome"},
    {kPageConsumer | 0x224, 0xE06A, kNoMac, "BrowserBack"},
    {kPageConsumer | 0x225, 0xE069, kNoMac, "BrowserForward"},
    {kPageConsumer | 0x226, 0xE068, kNoMac, "BrowserStop"},
    {kPageConsumer | 0x227, 0xE067, kNoMac, "BrowserRefresh"},
    {kPageConsumer | 0x22A, 0xE066, kNoMac, "BrowserFavorites"},
}};

struct VkRow {
  std::uint16_t vk;
  std::uint32_t usage;
};

// The keys that Windows identifies better by virtual key than by scan code:
// the Korean keys, keys whose hook scan code differs from the table's, and
// the media and browser keys.
inline constexpr std::array<VkRow, 23> kVkTable{{
    {0x15, kLang1},                 // VK_HANGUL
    {0x19, kLang2},                 // VK_HANJA
    {0x13, kPause},                 // VK_PAUSE
    {0x90, kNumLock},               // VK_NUMLOCK
    {0x2C, kPrintScreen},           // VK_SNAPSHOT
    {0xAD, Kb(0x7F)},               // VK_VOLUME_MUTE
    {0xAE, Kb(0x81)},               // VK_VOLUME_DOWN
    {0xAF, Kb(0x80)},               // VK_VOLUME_UP
    {0xB0, kPageConsumer | 0x0B5},  // VK_MEDIA_NEXT_TRACK
    {0xB1, kPageConsumer | 0x0B6},  // VK_MEDIA_PREV_TRACK
    {0xB2, kPageConsumer | 0x0B7},  // VK_MEDIA_STOP
    {0xB3, kPageConsumer | 0x0CD},  // VK_MEDIA_PLAY_PAUSE
    {0xA6, kPageConsumer | 0x224},  // VK_BROWSER_BACK
    {0xA7, kPageConsumer | 0x225},  // VK_BROWSER_FORWARD
    {0xA8, kPageConsumer | 0x227},  // VK_BROWSER_REFRESH
    {0xA9, kPageConsumer | 0x226},  // VK_BROWSER_STOP
    {0xAA, kPageConsumer | 0x221},  // VK_BROWSER_SEARCH
    {0xAB, kPageConsumer | 0x22A},  // VK_BROWSER_FAVORITES
    {0xAC, kPageConsumer | 0x223},  // VK_BROWSER_HOME
    {0xB4, kPageConsumer | 0x18A},  // VK_LAUNCH_MAIL
    {0xB5, kPageConsumer | 0x183},  // VK_LAUNCH_MEDIA_SELECT
    {0xB6, kPageConsumer | 0x194},  // VK_LAUNCH_APP1
    {0xB7, kPageConsumer | 0x192},  // VK_LAUNCH_APP2
}};

// Linux input event code (KEY_*) per keyboard-page usage id: the keyboard
// table of the kernel's HID input driver, with 0 where the kernel reports its
// unknown-key code. Ids 0x32 (non-US #) and 0x31 share KEY_BACKSLASH, and
// 0x4C, 0x9C and 0xD8 share KEY_DELETE, as in the kernel.
inline constexpr std::array<std::uint16_t, 256> kHidKeyboard{{
    0,   0,   0,   0,   30,  48,  46,  32,  18,  33,  34,  35,  23,  36,  37,  38,   // 0x00
    50,  49,  24,  25,  16,  19,  31,  20,  22,  47,  17,  45,  21,  44,  2,   3,    // 0x10
    4,   5,   6,   7,   8,   9,   10,  11,  28,  1,   14,  15,  57,  12,  13,  26,   // 0x20
    27,  43,  43,  39,  40,  41,  51,  52,  53,  58,  59,  60,  61,  62,  63,  64,   // 0x30
    65,  66,  67,  68,  87,  88,  99,  70,  119, 110, 102, 104, 111, 107, 109, 106,  // 0x40
    105, 108, 103, 69,  98,  55,  74,  78,  96,  79,  80,  81,  75,  76,  77,  71,   // 0x50
    72,  73,  82,  83,  86,  127, 116, 117, 183, 184, 185, 186, 187, 188, 189, 190,  // 0x60
    191, 192, 193, 194, 134, 138, 130, 132, 128, 129, 131, 137, 133, 135, 136, 113,  // 0x70
    115, 114, 0,   0,   0,   121, 0,   89,  93,  124, 92,  94,  95,  0,   0,   0,    // 0x80
    122, 123, 90,  91,  85,  0,   0,   0,   0,   0,   0,   0,   111, 0,   0,   0,    // 0x90
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,    // 0xA0
    0,   0,   0,   0,   0,   0,   179, 180, 0,   0,   0,   0,   0,   0,   0,   0,    // 0xB0
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,    // 0xC0
    0,   0,   0,   0,   0,   0,   0,   0,   111, 0,   0,   0,   0,   0,   0,   0,    // 0xD0
    29,  42,  56,  125, 97,  54,  100, 126, 164, 166, 165, 163, 161, 115, 114, 113,  // 0xE0
    150, 158, 159, 128, 136, 177, 178, 176, 142, 152, 173, 140, 0,   0,   0,   0,    // 0xF0
}};

struct ConsumerRow {
  std::uint32_t usage;
  std::uint16_t code;  // Linux input event code
};

// The consumer-page keys of the key table and their Linux input event codes.
inline constexpr std::array<ConsumerRow, 15> kConsumerLinux{{
    {kPageConsumer | 0x0B5, 163},  // NextTrack: KEY_NEXTSONG
    {kPageConsumer | 0x0B6, 165},  // PrevTrack: KEY_PREVIOUSSONG
    {kPageConsumer | 0x0B7, 166},  // MediaStop: KEY_STOPCD
    {kPageConsumer | 0x0CD, 164},  // PlayPause: KEY_PLAYPAUSE
    {kPageConsumer | 0x183, 226},  // MediaSelect: KEY_MEDIA
    {kPageConsumer | 0x18A, 155},  // Mail: KEY_MAIL
    {kPageConsumer | 0x192, 140},  // Calculator: KEY_CALC
    {kPageConsumer | 0x194, 157},  // MyComputer: KEY_COMPUTER
    {kPageConsumer | 0x221, 217},  // BrowserSearch: KEY_SEARCH
    {kPageConsumer | 0x223, 172},  // BrowserHome: KEY_HOMEPAGE
    {kPageConsumer | 0x224, 158},  // BrowserBack: KEY_BACK
    {kPageConsumer | 0x225, 159},  // BrowserForward: KEY_FORWARD
    {kPageConsumer | 0x226, 128},  // BrowserStop: KEY_STOP
    {kPageConsumer | 0x227, 173},  // BrowserRefresh: KEY_REFRESH
    {kPageConsumer | 0x22A, 156},  // BrowserFavorites: KEY_BOOKMARKS
}};

}  // namespace keymap
