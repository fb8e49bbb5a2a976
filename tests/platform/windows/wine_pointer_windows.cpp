// A small Windows program for the end-to-end tests under wine
// (tests/e2e/wine_input_linux_test.cpp) that plays the parts of the user's
// other programs around the node's input capture. It writes its lines to
// the file named by its second argument; the test reads the file while the
// program runs.
//
//   kp_wine_pointer.exe hooked <file>
//     Installs a low-level mouse hook of its own, places the pointer with
//     SetCursorPos at ten points, 100 ms apart, and writes each move the
//     hook is shown, then the counts of moves shown and of those at a point
//     it placed the pointer at:
//       seen 640,400 after 1 placed
//       placed 10 seen 1 at placed points 0
//     Ends after that.
//
//   kp_wine_pointer.exe wander <file> <seconds>
//     Places the pointer with SetCursorPos at a new point every 200 ms for
//     the given time, as a program that moves the pointer itself does, and
//     writes "wandering" first and "done" at the end. Installs no hook.
//
//   kp_wine_pointer.exe keys <file>
//     Writes whether the system counts Ctrl (either), left Ctrl, right Ctrl,
//     F12 and Shift (either) as held now (the high bit of
//     GetAsyncKeyState), then ends:
//       ctrl=0 lctrl=0 rctrl=0 f12=0 shift=1
#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "wine_program_windows.h"

namespace {

using namespace wine_program;

constexpr UINT_PTR kPlaceTimer = 1;
constexpr UINT kPlaces = 10;

POINT placeAt(UINT i) { return {200 + static_cast<LONG>(i % 5) * 150, 200 + static_cast<LONG>(i % 3) * 120}; }

int g_seen = 0;
// Moves the hook was shown at a point this program placed the pointer at.
int g_seen_placed = 0;
UINT g_placed = 0;

LRESULT CALLBACK countMoves(int code, WPARAM wparam, LPARAM lparam) {
  if (code == HC_ACTION && wparam == WM_MOUSEMOVE) {
    ++g_seen;
    const auto* m = reinterpret_cast<const MSLLHOOKSTRUCT*>(lparam);
    for (UINT i = 0; i < g_placed; ++i) {
      const POINT p = placeAt(i);
      if (p.x == m->pt.x && p.y == m->pt.y) {
        ++g_seen_placed;
        break;
      }
    }
    char text[96];
    std::snprintf(text, sizeof text, "seen %ld,%ld after %u placed", m->pt.x, m->pt.y, g_placed);
    say(text);
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

// The hook is called on this thread while it waits for messages: the moves
// are made from a timer, so that each can reach the hook before the next.
void CALLBACK placeNext(HWND, UINT, UINT_PTR, DWORD) {
  if (g_placed == kPlaces) {
    KillTimer(nullptr, kPlaceTimer);
    PostQuitMessage(0);
    return;
  }
  const POINT p = placeAt(g_placed++);
  SetCursorPos(p.x, p.y);
}

int hooked() {
  if (SetWindowsHookExW(WH_MOUSE_LL, countMoves, GetModuleHandleW(nullptr), 0) == nullptr) {
    say("hook failed");
    return 1;
  }
  if (SetTimer(nullptr, kPlaceTimer, 100, placeNext) == 0) return fail("SetTimer");
  runMessages();
  // The last move's hook call, if any, comes with the next messages.
  const DWORD until = GetTickCount() + 300;
  MSG msg;
  while (GetTickCount() < until) {
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    Sleep(10);
  }
  char text[64];
  std::snprintf(text, sizeof text, "placed %u seen %d at placed points %d", g_placed, g_seen, g_seen_placed);
  say(text);
  return 0;
}

int wander(int seconds) {
  say("wandering");
  const DWORD until = GetTickCount() + static_cast<DWORD>(seconds) * 1000;
  for (UINT i = 0; GetTickCount() < until; ++i) {
    const POINT p = placeAt(i);
    SetCursorPos(p.x, p.y);
    Sleep(200);
  }
  say("done");
  return 0;
}

int keys() {
  auto held = [](int vk) { return (static_cast<unsigned short>(GetAsyncKeyState(vk)) & 0x8000U) != 0 ? 1 : 0; };
  char text[96];
  std::snprintf(text, sizeof text, "ctrl=%d lctrl=%d rctrl=%d f12=%d shift=%d", held(VK_CONTROL), held(VK_LCONTROL),
                held(VK_RCONTROL), held(VK_F12), held(VK_SHIFT));
  say(text);
  return 0;
}

}  // namespace

int main() {
  const std::vector<std::wstring> args = arguments();
  if (args.size() < 3) return 2;
  if (!openLog(args[2], L"w")) return 1;
  int status = 2;
  if (args[1] == L"hooked") {
    status = hooked();
  } else if (args[1] == L"wander" && args.size() == 4) {
    status = wander(std::max(1, _wtoi(args[3].c_str())));
  } else if (args[1] == L"keys") {
    status = keys();
  }
  closeLog();
  return status;
}
