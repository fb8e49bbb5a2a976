#include "platform/windows/overlay_windows.h"

#include "platform/windows/procs_windows.h"

namespace platform::win {
namespace {

// Never activated, layered, no taskbar button, top-most.
constexpr DWORD kOverlayExStyle = WS_EX_NOACTIVATE | WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TOPMOST;

}  // namespace

Overlay MakeOverlay(const wchar_t* name, WNDPROC proc, HCURSOR cursor, int width, int height, void* context) {
  Overlay o;
  o.name = name;
  o.module = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = proc;
  wc.hInstance = o.module;
  wc.hCursor = cursor;
  wc.lpszClassName = name;
  if (RegisterClassExW(&wc) == 0) return o;
  o.registered = true;
  o.hwnd =
      CreateWindowExW(kOverlayExStyle, name, name, WS_POPUP, 0, 0, width, height, nullptr, nullptr, o.module, context);
  if (o.hwnd == nullptr) return o;
  // Alpha 1 of 255, not 0: a window of alpha 0 is not hit by the pointer.
  o.layered = SetLayeredWindowAttributes(o.hwnd, 0, 1, LWA_ALPHA) != 0;
  return o;
}

void* OverlayContext(HWND hwnd, UINT msg, LPARAM lparam) {
  if (msg == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  return reinterpret_cast<void*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}

void DestroyOverlay(Overlay& overlay) {
  if (overlay.hwnd != nullptr) DestroyWindow(overlay.hwnd);
  if (overlay.registered) UnregisterClassW(overlay.name, overlay.module);
  overlay.registered = overlay.layered = false;
}

void ServeMessages() {
  MSG msg;
  while (true) {
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0 || got == -1) return;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

}  // namespace platform::win
