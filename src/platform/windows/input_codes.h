// The pure rules of the Windows input layer: how a low-level hook's mouse
// message and key record become Handler calls, and how an injected event
// becomes the fields of a SendInput record. No Win32 header is needed, so the
// rules build and are table-tested on every system; the Windows files
// (windows/hooks_windows.cpp, windows/injector_windows.cpp, windows/cover_windows.cpp)
// only move these values in and out of the system's records.
//
// Any thread; no state.
#pragma once

#include <cstdint>
#include <optional>

#include "input/event.h"
#include "input/handler.h"
#include "keymap/windows.h"

namespace platform::win {

// The tag in the extra-information field of every event this program
// injects. The program's own hooks pass tagged events on without reporting
// them, so a peer's input played here never travels back to the peer. It
// fits in 32 bits ("KPin") and is compared with the whole pointer-sized
// field.
inline constexpr std::uint32_t kInjectMagic = 0x4B50696E;

// Low-level mouse messages.
inline constexpr std::uint32_t kMsgMouseMove = 0x0200;
inline constexpr std::uint32_t kMsgLeftDown = 0x0201;
inline constexpr std::uint32_t kMsgLeftUp = 0x0202;
inline constexpr std::uint32_t kMsgRightDown = 0x0204;
inline constexpr std::uint32_t kMsgRightUp = 0x0205;
inline constexpr std::uint32_t kMsgMiddleDown = 0x0207;
inline constexpr std::uint32_t kMsgMiddleUp = 0x0208;
inline constexpr std::uint32_t kMsgWheel = 0x020A;
inline constexpr std::uint32_t kMsgXDown = 0x020B;
inline constexpr std::uint32_t kMsgXUp = 0x020C;
inline constexpr std::uint32_t kMsgHWheel = 0x020E;

// Flags of a low-level key record.
inline constexpr std::uint32_t kHookKeyExtended = 0x01;
inline constexpr std::uint32_t kHookKeyUp = 0x80;
// The bit of the hook's scan code that marks the synthetic left Ctrl which
// Windows sends with the AltGr key.
inline constexpr std::uint32_t kHookScanSynthetic = 0x200;

// The wheel delta or X button number in the high 16 bits of a mouse
// record's data, signed.
constexpr std::int32_t HighWord(std::uint32_t mouse_data) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(mouse_data >> 16));
}

// Reports one low-level mouse message to `h`: moves with the record's point,
// the button pairs (the first message of each pair is the press), the X
// buttons (X2 when the data says 2, else X1) and both wheels with the delta
// unchanged (positive away from the user or to the right). Answers whether
// to swallow the event; a message of any other kind is not reported and is
// not swallowed.
inline bool HandleMouse(input::Handler& h, std::uint32_t msg, std::int32_t x, std::int32_t y,
                        std::uint32_t mouse_data) {
  using input::Button;
  switch (msg) {
    case kMsgMouseMove:
      return h.OnMouseMove(x, y);
    case kMsgLeftDown:
    case kMsgLeftUp:
      return h.OnMouseButton(Button::Left, msg == kMsgLeftDown);
    case kMsgRightDown:
    case kMsgRightUp:
      return h.OnMouseButton(Button::Right, msg == kMsgRightDown);
    case kMsgMiddleDown:
    case kMsgMiddleUp:
      return h.OnMouseButton(Button::Middle, msg == kMsgMiddleDown);
    case kMsgWheel:
      return h.OnWheel(0, HighWord(mouse_data));
    case kMsgXDown:
    case kMsgXUp:
      return h.OnMouseButton((mouse_data >> 16) == 2 ? Button::X2 : Button::X1, msg == kMsgXDown);
    case kMsgHWheel:
      return h.OnWheel(HighWord(mouse_data), 0);
    default:
      return false;
  }
}

// The Key of one low-level key record. The synthetic left Ctrl of AltGr is
// the zero key, which the Controller swallows while it controls a peer and
// lets pass otherwise. The right Shift keeps its plain scan code even when
// the record says extended, as some keyboards report it so.
constexpr input::Key WindowsKey(std::uint32_t vk_code, std::uint32_t scan_code, std::uint32_t flags) {
  if ((scan_code & kHookScanSynthetic) != 0) return {};
  constexpr std::uint32_t kVkRightShift = 0xA1;
  auto scan = static_cast<std::uint16_t>(scan_code & 0xFF);
  if ((flags & kHookKeyExtended) != 0 && vk_code != kVkRightShift) scan = static_cast<std::uint16_t>(0xE000 | scan);
  const auto vk = static_cast<std::uint16_t>(vk_code);
  return {keymap::FromWindows(vk, scan), vk, scan};
}

// Whether a low-level key record is a press.
constexpr bool KeyDown(std::uint32_t flags) { return (flags & kHookKeyUp) == 0; }

// Flags of a SendInput mouse record.
inline constexpr std::uint32_t kMouseMove = 0x0001;
inline constexpr std::uint32_t kMouseLeftDown = 0x0002;
inline constexpr std::uint32_t kMouseLeftUp = 0x0004;
inline constexpr std::uint32_t kMouseRightDown = 0x0008;
inline constexpr std::uint32_t kMouseRightUp = 0x0010;
inline constexpr std::uint32_t kMouseMiddleDown = 0x0020;
inline constexpr std::uint32_t kMouseMiddleUp = 0x0040;
inline constexpr std::uint32_t kMouseXDown = 0x0080;
inline constexpr std::uint32_t kMouseXUp = 0x0100;
inline constexpr std::uint32_t kMouseWheel = 0x0800;
inline constexpr std::uint32_t kMouseHWheel = 0x1000;
inline constexpr std::uint32_t kMouseVirtualDesk = 0x4000;
inline constexpr std::uint32_t kMouseAbsolute = 0x8000;

// Flags of a SendInput key record.
inline constexpr std::uint32_t kKeyExtended = 0x0001;
inline constexpr std::uint32_t kKeyUp = 0x0002;
inline constexpr std::uint32_t kKeyScanCode = 0x0008;

// The coordinate SendInput takes for pixel `p` of a virtual-screen side of
// `size` pixels (size > 0): the centre of the pixel in units of 1/65536, so
// that rounding on the system's side never lands on the neighbour. `p` is
// clamped to the screen first.
constexpr std::int32_t Normalize(std::int32_t p, std::int32_t size) {
  if (size <= 0) return 0;
  const std::int64_t c = p < 0 ? 0 : p >= size ? std::int64_t{size} - 1 : p;
  const std::int64_t n = ((2 * c + 1) * 65536) / (2 * std::int64_t{size});
  return static_cast<std::int32_t>(n > 0xFFFF ? 0xFFFF : n);
}

// One mouse record's data and flags.
struct MouseFields {
  std::uint32_t data = 0;
  std::uint32_t flags = 0;
  constexpr bool operator==(const MouseFields&) const = default;
};

// The record of a button press or release; nothing for a button outside 1
// to 5 (values come from peers).
constexpr std::optional<MouseFields> ButtonFields(input::Button button, bool down) {
  using input::Button;
  switch (button) {
    case Button::Left:
      return MouseFields{0, down ? kMouseLeftDown : kMouseLeftUp};
    case Button::Right:
      return MouseFields{0, down ? kMouseRightDown : kMouseRightUp};
    case Button::Middle:
      return MouseFields{0, down ? kMouseMiddleDown : kMouseMiddleUp};
    case Button::X1:
      return MouseFields{1, down ? kMouseXDown : kMouseXUp};
    case Button::X2:
      return MouseFields{2, down ? kMouseXDown : kMouseXUp};
    default:
      return std::nullopt;
  }
}

// The kinds of MapVirtualKeyW translation the injector asks for. The _EX
// kinds keep the 0xE0 prefix of extended keys, which the plain kinds drop.
inline constexpr std::uint32_t kMapVkToVscEx = 4;
inline constexpr std::uint32_t kMapVscToVkEx = 3;

// One key record's fields.
struct KeyFields {
  std::uint16_t vk = 0;
  std::uint16_t scan = 0;  // the low byte only; extended keys carry kKeyExtended
  std::uint32_t flags = 0;
  constexpr bool operator==(const KeyFields&) const = default;
};

// The record of a key press or release; nothing when the key has no code to
// send. `map` is the system's code translation (MapVirtualKeyW: code, kind).
//
// A key sent by scan code also carries the virtual key the local layout
// gives that scan code: Windows ignores the field in that mode, but wine
// types nothing without it. A key sent by virtual-key code without a scan
// code carries the one the system gives for it.
template <typename Map>
std::optional<KeyFields> KeyFieldsOf(const input::Key& key, bool down, Map&& map) {
  const keymap::WinKeyCodes codes = keymap::WindowsInject(key.usage, key.win_vk, key.win_scan);
  if (codes.vk == 0 && codes.scan == 0) return std::nullopt;
  std::uint32_t flags = down ? 0 : kKeyUp;
  if ((codes.scan >> 8) == 0xE0) flags |= kKeyExtended;
  auto scan = static_cast<std::uint16_t>(codes.scan & 0xFF);
  if (!codes.use_vk) {
    const auto vk = static_cast<std::uint16_t>(map(std::uint32_t{codes.scan}, kMapVscToVkEx));
    return KeyFields{vk, scan, flags | kKeyScanCode};
  }
  if (scan == 0) {
    const std::uint32_t mapped = map(std::uint32_t{codes.vk}, kMapVkToVscEx);
    const std::uint32_t high = (mapped >> 8) & 0xFF;
    if (high == 0xE0) flags |= kKeyExtended;
    if (high == 0x00 || high == 0xE0) scan = static_cast<std::uint16_t>(mapped & 0xFF);
  }
  return KeyFields{codes.vk, scan, flags};
}

// The cover window's show message carries the point as the 32-bit two's
// complement of each coordinate in the low half of wParam and lParam.
constexpr std::uint64_t PackCoord(std::int32_t v) { return static_cast<std::uint32_t>(v); }
constexpr std::int32_t UnpackCoord(std::uint64_t param) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(param & 0xFFFFFFFFu));
}

}  // namespace platform::win
