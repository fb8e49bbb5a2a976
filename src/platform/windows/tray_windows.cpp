#include "platform/windows/tray_windows.h"

#include <algorithm>

#include "platform/windows/procs_windows.h"

namespace platform::win {

void Utf16Into(std::span<wchar_t> field, std::wstring_view text) {
  if (field.empty()) return;
  const size_t n = std::min(text.size(), field.size() - 1);
  std::copy_n(text.begin(), n, field.begin());
  field[n] = L'\0';
}

NOTIFYICONDATAW TrayRecord(HWND hwnd) {
  NOTIFYICONDATAW nid{};
  nid.cbSize = sizeof nid;
  nid.hWnd = hwnd;
  nid.uID = kTrayIconId;
  nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  nid.uCallbackMessage = kTrayMessage;
  // A shared image belongs to the system, which frees it with the module:
  // loading it again for every add costs nothing and never leaks.
  nid.hIcon =
      static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1), IMAGE_ICON, 16, 16, LR_SHARED));
  Utf16Into(nid.szTip, kTrayTip);
  return nid;
}

bool TrayIcon(HWND hwnd, TrayOp op) {
  NOTIFYICONDATAW nid = TrayRecord(hwnd);
  return Shell_NotifyIconW(op == TrayOp::kAdd ? NIM_ADD : NIM_DELETE, &nid) != FALSE;
}

void TrayMenu(HWND hwnd, const TrayMenuTexts& texts) {
  HMENU menu = CreatePopupMenu();
  if (menu == nullptr) return;
  AppendMenuW(menu, MF_STRING, kMenuOpen, texts.open.c_str());
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(menu, MF_STRING, kMenuQuit, texts.quit.c_str());
  SetMenuDefaultItem(menu, kMenuOpen, FALSE);
  POINT at{};
  GetCursorPos(&at);
  // Without the foreground the menu would not close when the user clicks
  // elsewhere.
  SetForegroundWindow(hwnd);
  TrackPopupMenu(menu, kTrayMenuFlags, at.x, at.y, 0, hwnd, nullptr);
  // A message of nothing lets the menu close properly once it was chosen
  // from (the documented work-around for a tray menu).
  PostMessageW(hwnd, WM_NULL, 0, 0);
  DestroyMenu(menu);
}

}  // namespace platform::win
