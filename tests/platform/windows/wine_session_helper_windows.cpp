// A small Windows program for the end-to-end session test under wine
// (tests/e2e/wine_session_linux_test.cpp), with two roles.
//
// Copied over the prefix's System32\shutdown.exe it stands in for the
// system's shutdown program: it writes its arguments, one per line, to
// shutdown-args.txt beside itself and ends with 0, so the test sees how the
// node asked the computer to power off without anything powering off.
//
// Started as "kp_wine_session_helper.exe moves <file>" it records the
// pointer moves that reached the Windows desktop with a tag in their extra
// information (what the node injects), one line each, with the point the
// move went to, the pointer's place before it and the system's tick count:
//
//   move x=640 y=400 from=640,400 extra=0x4b50696e tick=1234567
//
// A zero move is one whose point is where the pointer already was. The line
// "ready" follows the hook's installation; the program runs until killed.
#include <cstdio>
#include <cwchar>
#include <string>

#include "wine_program_windows.h"

namespace {

using namespace wine_program;

LRESULT CALLBACK mouseProc(int code, WPARAM wparam, LPARAM lparam) {
  if (code == HC_ACTION && wparam == WM_MOUSEMOVE) {
    const auto* m = reinterpret_cast<const MSLLHOOKSTRUCT*>(lparam);
    if (m->dwExtraInfo != 0) {
      // The hook runs before the move is applied: the cursor is still where
      // it was.
      POINT at{};
      GetCursorPos(&at);
      char text[160];
      std::snprintf(text, sizeof text, "move x=%ld y=%ld from=%ld,%ld extra=0x%08llx tick=%lu", m->pt.x, m->pt.y, at.x,
                    at.y, static_cast<unsigned long long>(m->dwExtraInfo), static_cast<unsigned long>(m->time));
      say(text);
    }
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

int recordMoves(const wchar_t* path) {
  if (!openLog(path, L"w")) return 1;
  if (SetWindowsHookExW(WH_MOUSE_LL, mouseProc, GetModuleHandleW(nullptr), 0) == nullptr) {
    say("hook failed");
    return 1;
  }
  say("ready");
  runMessages();
  return 0;
}

int recordArguments(int argc, wchar_t** argv) {
  wchar_t self[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return 1;
  std::wstring path(self, n);
  path = path.substr(0, path.find_last_of(L'\\') + 1) + L"shutdown-args.txt";
  FILE* out = _wfopen(path.c_str(), L"a");
  if (out == nullptr) return 1;
  for (int i = 1; i < argc; ++i) std::fprintf(out, "%ls\n", argv[i]);
  std::fputs("end\n", out);
  std::fclose(out);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 3 && std::wcscmp(argv[1], L"moves") == 0) return recordMoves(argv[2]);
  return recordArguments(argc, argv);
}
