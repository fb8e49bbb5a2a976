#include <windows.h>
// After windows.h, which it needs.
#include <gtest/gtest.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "base/win_command_line.h"

namespace base::win {
namespace {

// The arguments as the system splits a command line.
std::vector<std::wstring> Split(const std::wstring& line) {
  int n = 0;
  wchar_t** argv = ::CommandLineToArgvW(line.c_str(), &n);
  std::vector<std::wstring> out;
  if (argv == nullptr) return out;
  for (int i = 0; i < n; ++i) out.emplace_back(argv[i]);
  ::LocalFree(argv);
  return out;
}

TEST(WinCommandLine, Quoting) {
  struct Case {
    std::wstring_view arg, want;
  } cases[] = {
      {L"plain", L"plain"},
      {L"", L"\"\""},
      {L"two words", L"\"two words\""},
      {L"tab\there", L"\"tab\there\""},
      {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
      {L"C:\\dir\\", L"C:\\dir\\"},                  // no blank: left alone
      {L"C:\\my dir\\", L"\"C:\\my dir\\\\\""},      // a closing backslash is doubled
      {L"a\\\\\"b", L"\"a\\\\\\\\\\\"b\""},          // backslashes before a quote
      {L"back\\slash mid", L"\"back\\slash mid\""},  // inner backslashes stay single
  };
  for (const Case& c : cases) EXPECT_EQ(QuoteArg(c.arg), c.want) << std::string(c.arg.begin(), c.arg.end());
}

TEST(WinCommandLine, TheSystemReadsTheArgumentsBack) {
  const std::vector<std::wstring> args = {
      L"C:\\Windows\\System32\\cmd.exe",
      L"",
      L"two words",
      L"trailing\\",
      L"trailing space\\",
      L"\"quoted\"",
      L"a\\\"b",
      L"\\\\server\\share\\x y\\\\",
      L"\uC5F0\uACB0 \uD55C\uAE00",
      L"&|<>^%",
  };
  EXPECT_EQ(Split(CommandLine(args)), args);
}

}  // namespace
}  // namespace base::win
