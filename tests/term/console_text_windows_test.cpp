// Console text on Windows: what a console shows of the program's output and
// what the program reads of the user's typing, in a real console (wine's),
// and the bytes a redirect gets.
#include "term/console_text_windows.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/win_text.h"
#include "fakes/files.h"
#include "fakes/scoped_env.h"
#include "term/console_out.h"

namespace term::win {
namespace {

namespace fs = std::filesystem;

TEST(ConsoleWide, CompleteSequencesNowTheRestWithTheNextWrite) {
  struct Case {
    const char* what;
    std::vector<std::string> writes;
    std::vector<std::wstring> want;  // per write
    std::string left;                // pending at the end
  };
  const Case cases[] = {
      {"ascii", {"abc"}, {L"abc"}, ""},
      {"whole",
       {"1280\xC3\x97"
        "800 \xEC\x95\x88"},
       {L"1280\u00D7800 \uC548"},
       ""},
      {"split two-byte",
       {"1280\xC3",
        "\x97"
        "800"},
       {L"1280", L"\u00D7800"},
       ""},
      {"split three-byte", {"\xEC", "\x95", "\x88\xEB\x85\x95"}, {L"", L"", L"\uC548\uB155"}, ""},
      {"four-byte", {"\xF0\x9F\x92", "\xA1!"}, {L"", L"\U0001F4A1!"}, ""},
      {"left incomplete", {"ok \xE2\x9C"}, {L"ok "}, "\xE2\x9C"},
      {"malformed",
       {"a\xFF"
        "b\x80"},
       {L"a\uFFFD"
        L"b\uFFFD"},
       ""},
  };
  for (const Case& c : cases) {
    std::string pending;
    for (size_t i = 0; i < c.writes.size(); ++i) {
      EXPECT_EQ(ConsoleWide(pending, c.writes[i]), c.want[i]) << c.what << " write " << i;
    }
    EXPECT_EQ(pending, c.left) << c.what;
  }
}

// A file (as a redirect is) gets the UTF-8 bytes unchanged, however the
// writes split the characters.
TEST(ConsoleText, ARedirectGetsUtf8) {
  testing_files::TempDir dir{"kp-contxt-"};
  const fs::path file = dir.Path() / "out.txt";
  HANDLE h = ::CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(IsConsole(h));
  std::string pending;
  const std::string text =
      "1280\xC3\x97"
      "800 \xEC\x95\x88\xEB\x85\x95\n";
  for (size_t at = 0; at < text.size(); at += 3) {
    const std::string_view part = std::string_view(text).substr(at, 3);
    EXPECT_EQ(WriteText(h, pending, part), part.size());
  }
  ::CloseHandle(h);
  EXPECT_EQ(testing_files::ReadFile(file), text);
}

// The lines the console test writes, and the line it types.
const char* const kLines[] = {
    "KestrelPass 2.0.1 \xE2\x80\x94 1280\xC3\x97"
    "800",
    "\xE2\x99\xB6 \xEC\x97\xB0\xEA\xB2\xB0 \xEC\xBD\x94\xEB\x93\x9C: 1234",
};
const wchar_t kTyped[] = L"\uC885\uB8CC now";

// The row the console's cursor is on.
int cursorRow(HANDLE out) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  return ::GetConsoleScreenBufferInfo(out, &info) ? info.dwCursorPosition.Y : 0;
}

// The screen buffer's rows from `first` on as text, each without its
// trailing blanks.
std::vector<std::wstring> screenRows(HANDLE out, int first, int rows) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  std::vector<std::wstring> out_rows;
  if (!::GetConsoleScreenBufferInfo(out, &info)) return out_rows;
  const int width = info.dwSize.X;
  for (int y = first; y < first + rows; ++y) {
    std::wstring row(static_cast<size_t>(width), L' ');
    DWORD read = 0;
    ::ReadConsoleOutputCharacterW(out, row.data(), static_cast<DWORD>(width), COORD{0, static_cast<SHORT>(y)}, &read);
    row.resize(read);
    while (!row.empty() && (row.back() == L' ' || row.back() == L'\0')) row.pop_back();
    out_rows.push_back(row);
  }
  return out_rows;
}

// Run in a child process that has a console of its own: writes through
// the program's standard output (a byte at a time for the first line, as
// a stream may hand it over), types a line into the console's input and
// reads it through the console reader. What the console shows and what was
// read go to the file KP_TEST_CONSOLE_REPORT names, one line each, as
// UTF-8.
TEST(ConsoleTextChild, WriteShowAndRead) {
  const char* report = std::getenv("KP_TEST_CONSOLE_REPORT");
  if (report == nullptr) GTEST_SKIP() << "run by another test";
  std::ofstream rep(report, std::ios::binary);
  HANDLE screen = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(screen, INVALID_HANDLE_VALUE);
  // The test program's own lines come before.
  const int first = cursorRow(screen);
  std::ostream* out = term::detail::ConsoleOut();
  for (const char* c = kLines[0]; *c != '\0'; ++c) out->write(c, 1);
  *out << "\n" << kLines[1] << "\n";
  out->flush();

  HANDLE in = ::CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(in, INVALID_HANDLE_VALUE);
  std::vector<INPUT_RECORD> keys;
  for (const wchar_t* c = kTyped;; ++c) {
    const wchar_t ch = *c == L'\0' ? L'\r' : *c;
    for (const BOOL down : {TRUE, FALSE}) {
      INPUT_RECORD r{};
      r.EventType = KEY_EVENT;
      r.Event.KeyEvent.bKeyDown = down;
      r.Event.KeyEvent.wRepeatCount = 1;
      r.Event.KeyEvent.wVirtualKeyCode = ch == L'\r' ? VK_RETURN : 0;
      r.Event.KeyEvent.uChar.UnicodeChar = ch;
      keys.push_back(r);
    }
    if (*c == L'\0') break;
  }
  DWORD wrote = 0;
  ASSERT_TRUE(::WriteConsoleInputW(in, keys.data(), static_cast<DWORD>(keys.size()), &wrote));
  char buf[64];
  wchar_t high = 0;
  const long got = ReadConsoleText(in, buf, high);
  ASSERT_GT(got, 0);
  const std::string typed(buf, static_cast<size_t>(got));

  for (const std::wstring& row : screenRows(screen, first, 3)) rep << base::win::Narrow(row) << "\n";
  rep << typed;
}

TEST(ConsoleText, AConsoleShowsWhatWasWrittenAndReadsWhatWasTyped) {
  testing_files::TempDir dir{"kp-contxt-"};
  const fs::path report = dir.Path() / "report.txt";
  wchar_t self[MAX_PATH];
  ASSERT_GT(::GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
  testing_env::ScopedEnv env("KP_TEST_CONSOLE_REPORT", report);
  std::wstring line = L"\"" + std::wstring(self) + L"\" --gtest_filter=ConsoleTextChild.WriteShowAndRead";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(
      ::CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE, nullptr, nullptr, &si, &pi));
  ::CloseHandle(pi.hThread);
  ASSERT_EQ(::WaitForSingleObject(pi.hProcess, 60000), static_cast<DWORD>(WAIT_OBJECT_0));
  DWORD code = 1;
  ::GetExitCodeProcess(pi.hProcess, &code);
  ::CloseHandle(pi.hProcess);
  const std::string got = testing_files::ReadFile(report);
  EXPECT_EQ(code, 0u) << got;
  const std::string want = std::string(kLines[0]) + "\n" + kLines[1] + "\n" + base::win::Narrow(kTyped) + "\n" +
                           base::win::Narrow(kTyped) + "\r\n";
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace term::win
