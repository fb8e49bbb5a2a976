// A small Windows program for the end-to-end test under wine: its own
// low-level keyboard and mouse hooks write one line per event to the file
// named by its argument, so the test sees what reached the programs of the
// Windows desktop (and with which tag and scan code) independently of the
// node. The line "ready" follows the hooks' installation.
//
//   key down vk=0x41 scan=0x1e flags=0x10 extra=0x4b50696e
//   button msg=0x0201 extra=0x00000000
//
// Moves are not written: there are too many, and the test reads the X
// pointer for them. The program runs until it is killed.
#include <cstdio>
#include <string>
#include <vector>

#include "wine_program_windows.h"

namespace {

using namespace wine_program;

LRESULT CALLBACK keyboardProc(int code, WPARAM wparam, LPARAM lparam) {
  if (code == HC_ACTION) {
    const auto* k = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lparam);
    char text[128];
    std::snprintf(text, sizeof text, "key %s vk=0x%02lx scan=0x%02lx flags=0x%02lx extra=0x%08llx",
                  (k->flags & LLKHF_UP) != 0 ? "up" : "down", static_cast<unsigned long>(k->vkCode),
                  static_cast<unsigned long>(k->scanCode), static_cast<unsigned long>(k->flags),
                  static_cast<unsigned long long>(k->dwExtraInfo));
    say(text);
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

LRESULT CALLBACK mouseProc(int code, WPARAM wparam, LPARAM lparam) {
  if (code == HC_ACTION && wparam != WM_MOUSEMOVE) {
    const auto* m = reinterpret_cast<const MSLLHOOKSTRUCT*>(lparam);
    char text[128];
    std::snprintf(text, sizeof text, "button msg=0x%04lx extra=0x%08llx", static_cast<unsigned long>(wparam),
                  static_cast<unsigned long long>(m->dwExtraInfo));
    say(text);
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

}  // namespace

int main() {
  const std::vector<std::wstring> args = arguments();
  if (args.size() < 2) return 2;
  if (!openLog(args[1], L"w")) return 1;
  HINSTANCE self = GetModuleHandleW(nullptr);
  if (SetWindowsHookExW(WH_KEYBOARD_LL, keyboardProc, self, 0) == nullptr ||
      SetWindowsHookExW(WH_MOUSE_LL, mouseProc, self, 0) == nullptr) {
    say("hooks failed");
    return 1;
  }
  say("ready");
  runMessages();
  return 0;
}
