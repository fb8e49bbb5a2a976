// A console window with the Windows program in it, for the console test of
// scripts/test-wine-console: makes a console of its own, starts the program
// given on its command line in it (as a console window's shell would, with
// the console as its standard streams), waits until the program has written
// its start, types a line into the console as a user would, waits for the
// program to end and writes what the console's screen shows, row by row as
// UTF-8, into the report file.
//
// Usage: kp_wine_console.exe <report file> <typed line> <program> [arguments...]
// Ends with the program's exit code; 3 when it did not end in time, 2 on bad
// arguments or a console that could not be made.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string utf8(const std::wstring& w) {
  if (w.empty()) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

// The screen buffer's rows up to the cursor's, each without its trailing
// blanks.
std::vector<std::wstring> screen(HANDLE out) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  std::vector<std::wstring> rows;
  if (!::GetConsoleScreenBufferInfo(out, &info)) return rows;
  for (SHORT y = 0; y <= info.dwCursorPosition.Y; ++y) {
    std::wstring row(static_cast<size_t>(info.dwSize.X), L' ');
    DWORD read = 0;
    ::ReadConsoleOutputCharacterW(out, row.data(), static_cast<DWORD>(row.size()), COORD{0, y}, &read);
    row.resize(read);
    while (!row.empty() && (row.back() == L' ' || row.back() == L'\0')) row.pop_back();
    rows.push_back(row);
  }
  return rows;
}

std::wstring quote(const std::wstring& arg) { return L"\"" + arg + L"\""; }

HANDLE openDevice(const wchar_t* name) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return ::CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0,
                       nullptr);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 4) return 2;
  ::FreeConsole();
  if (!::AllocConsole()) return 2;
  HANDLE in = openDevice(L"CONIN$");
  HANDLE out = openDevice(L"CONOUT$");
  if (in == INVALID_HANDLE_VALUE || out == INVALID_HANDLE_VALUE) return 2;

  std::wstring line = quote(argv[3]);
  for (int i = 4; i < argc; ++i) line += L" " + quote(argv[i]);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in;
  si.hStdOutput = out;
  si.hStdError = out;
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(argv[3], line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) return 2;
  ::CloseHandle(pi.hThread);

  // The start is written once the screen has held still for two seconds
  // (at most a minute).
  std::vector<std::wstring> last;
  int still = 0;
  for (int i = 0; i < 600 && still < 20; ++i) {
    ::Sleep(100);
    std::vector<std::wstring> now = screen(out);
    bool any = false;
    for (const std::wstring& row : now) any = any || !row.empty();
    still = any && now == last ? still + 1 : 0;
    last = std::move(now);
  }

  std::vector<INPUT_RECORD> keys;
  const std::wstring typed = std::wstring(argv[2]) + L"\r";
  for (const wchar_t ch : typed) {
    for (const BOOL down : {TRUE, FALSE}) {
      INPUT_RECORD r{};
      r.EventType = KEY_EVENT;
      r.Event.KeyEvent.bKeyDown = down;
      r.Event.KeyEvent.wRepeatCount = 1;
      r.Event.KeyEvent.wVirtualKeyCode = ch == L'\r' ? VK_RETURN : 0;
      r.Event.KeyEvent.uChar.UnicodeChar = ch;
      keys.push_back(r);
    }
  }
  DWORD wrote = 0;
  ::WriteConsoleInputW(in, keys.data(), static_cast<DWORD>(keys.size()), &wrote);

  int code = 3;
  if (::WaitForSingleObject(pi.hProcess, 60000) == WAIT_OBJECT_0) {
    DWORD exit = 0;
    ::GetExitCodeProcess(pi.hProcess, &exit);
    code = static_cast<int>(exit);
  } else {
    ::TerminateProcess(pi.hProcess, 3);
  }
  ::CloseHandle(pi.hProcess);

  FILE* report = ::_wfopen(argv[1], L"wb");
  if (report == nullptr) return 2;
  for (const std::wstring& row : screen(out)) {
    const std::string text = utf8(row) + "\n";
    std::fwrite(text.data(), 1, text.size(), report);
  }
  std::fclose(report);
  return code;
}
