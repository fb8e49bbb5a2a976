// The program's icon in the notification area (the tray) and its menu.
// Windows only.
//
// Threads: every function runs on the window thread, which owns the window
// the icon and the menu belong to; none of them keeps state.
#pragma once

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <span>
#include <string>

namespace platform::win {

// The callback message the icon sends to its window (WM_APP + 1); the low
// 16 bits of its lParam are the mouse message.
inline constexpr UINT kTrayMessage = WM_APP + 1;
// The icon's id within its window.
inline constexpr UINT kTrayIconId = 1;
// The tray menu's command ids, sent to the window as WM_COMMAND.
inline constexpr UINT kMenuOpen = 1;
inline constexpr UINT kMenuQuit = 2;
// The menu's flags: aligned by its bottom edge at the pointer, answering the
// right button.
inline constexpr UINT kTrayMenuFlags = TPM_BOTTOMALIGN | TPM_RIGHTBUTTON;
// The icon's tip.
inline constexpr const wchar_t* kTrayTip = L"KestrelPass";

enum class TrayOp { kAdd, kDelete };

// Copies `text` into a fixed text field of a system record with its closing
// 0; a text that does not fit is cut to the field and its last unit is 0.
// An empty field is left alone.
void Utf16Into(std::span<wchar_t> field, std::wstring_view text);

// The icon's record for `hwnd`: callback message, the program's icon
// resource 1 at 16 x 16 and the tip.
NOTIFYICONDATAW TrayRecord(HWND hwnd);

// Adds or removes the icon; false when the shell refused.
bool TrayIcon(HWND hwnd, TrayOp op);

// The texts of the menu's two entries.
struct TrayMenuTexts {
  std::wstring open;
  std::wstring quit;
};

// Shows the tray menu at the pointer: the open entry (the default, shown
// bold), a separator and the quit entry. The chosen entry arrives at `hwnd`
// as WM_COMMAND with lParam 0. Does nothing when no menu can be made.
void TrayMenu(HWND hwnd, const TrayMenuTexts& texts);

}  // namespace platform::win
