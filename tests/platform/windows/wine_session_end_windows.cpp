// A small Windows program for the window-mode test under wine
// (scripts/test-wine-session): it plays the system ending the session for
// every running program window of KestrelPass, as Windows does at a
// shutdown: the query, then the end, each sent and waited for. It does so
// twice, as a shutdown that is asked about again would, so that the test
// sees each copy note the shutdown and stop its run once. Prints the number
// of windows it reached.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <vector>

namespace {

BOOL CALLBACK collect(HWND hwnd, LPARAM found) {
  wchar_t name[64] = {};
  if (::GetClassNameW(hwnd, name, 64) > 0 && std::wcscmp(name, L"KestrelPassWindow") == 0) {
    reinterpret_cast<std::vector<HWND>*>(found)->push_back(hwnd);
  }
  return TRUE;
}

}  // namespace

int main() {
  std::vector<HWND> windows;
  ::EnumWindows(collect, reinterpret_cast<LPARAM>(&windows));
  for (int round = 0; round < 2; ++round) {
    for (HWND hwnd : windows) {
      DWORD_PTR answer = 0;
      ::SendMessageTimeoutW(hwnd, WM_QUERYENDSESSION, 0, 0, SMTO_NORMAL, 20000, &answer);
      ::SendMessageTimeoutW(hwnd, WM_ENDSESSION, TRUE, 0, SMTO_NORMAL, 20000, &answer);
    }
  }
  std::printf("%zu\n", windows.size());
  return windows.empty() ? 1 : 0;
}
