#include "platform/windows/elevation_windows.h"

#include <gtest/gtest.h>
#include <windows.h>
// After windows.h.
#include <shellapi.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "i18n/i18n.h"

namespace platform {
namespace {

// How the started copy reads its command line back.
std::vector<std::wstring> Split(const std::wstring& line) {
  int n = 0;
  wchar_t** argv = ::CommandLineToArgvW(line.c_str(), &n);
  std::vector<std::wstring> out(argv, argv + n);
  ::LocalFree(argv);
  return out;
}

TEST(Unelevated, CommandLineCarriesEveryArgumentIntact) {
  const std::wstring program = L"C:\\Program Files\\KestrelPass\\KestrelPass.exe";
  struct Case {
    std::vector<std::wstring> args;
    std::wstring want;
  } cases[] = {
      {{L"-once"}, L"\"C:\\Program Files\\KestrelPass\\KestrelPass.exe\" -once"},
      {{L"-config", L"C:\\My Files\\a.json", L"join"},
       L"\"C:\\Program Files\\KestrelPass\\KestrelPass.exe\" -config \"C:\\My Files\\a.json\" join"},
      {{L"-install", L""}, L"\"C:\\Program Files\\KestrelPass\\KestrelPass.exe\" -install \"\""},
      {{L"C:\\a b\\"}, L"\"C:\\Program Files\\KestrelPass\\KestrelPass.exe\" \"C:\\a b\\\\\""},
      {{L"say \"hi\"", L"back\\\\\"slash"},
       L"\"C:\\Program Files\\KestrelPass\\KestrelPass.exe\" \"say \\\"hi\\\"\" \"back\\\\\\\\\\\"slash\""},
      {{L"연결", L"tab\there"}, L"\"C:\\Program Files\\KestrelPass\\KestrelPass.exe\" 연결 \"tab\there\""},
  };
  for (const Case& c : cases) {
    const std::wstring line = UnelevatedCommandLine(program, c.args);
    EXPECT_EQ(line, c.want);
    std::vector<std::wstring> want = c.args;
    want.insert(want.begin(), program);
    EXPECT_EQ(Split(line), want);
  }
}

TEST(Unelevated, ANonElevatedProcessStartsNoCopy) {
  if (Elevated()) GTEST_SKIP() << "this process runs elevated";
  const std::vector<std::wstring> args = {L"-once"};
  auto r = RunUnelevated(args);
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_FALSE(r->ran);
  EXPECT_EQ(r->code, 0);
}

// Started as the unelevated copy by the test below; never run on its own.
TEST(UnelevatedHelper, ExitWithThree) { std::exit(3); }

TEST(Unelevated, AnElevatedProcessHandsOverToTheCopy) {
  if (!Elevated()) GTEST_SKIP() << "this process does not run elevated";
  const std::vector<std::wstring> args = {L"--gtest_filter=UnelevatedHelper.ExitWithThree"};
  auto r = RunUnelevated(args);
  if (!r.has_value()) {
    // Without a desktop shell, or where it runs elevated too (both happen
    // under wine), no copy is started and the reason is a translated text.
    const std::string why = r.error().Text();
    EXPECT_TRUE(why == i18n::T("바탕 화면(탐색기)을 찾지 못함") || why == i18n::T("탐색기도 관리자 권한으로 실행 중"))
        << why;
    return;
  }
  EXPECT_TRUE(r->ran);
  EXPECT_EQ(r->code, 3);
}

}  // namespace
}  // namespace platform
