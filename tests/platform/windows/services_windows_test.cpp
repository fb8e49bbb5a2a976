#include "platform/windows/services_windows.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>

#include "i18n/i18n.h"

namespace platform {
namespace {

TEST(WinServices, OSNameFromVersion) {
  struct Case {
    unsigned major, build;
    const char* want;
  } cases[] = {
      {10, 19045, "Windows 10"}, {10, 21999, "Windows 10"}, {10, 22000, "Windows 11"},
      {10, 22631, "Windows 11"}, {6, 9600, "Windows"},      {11, 30000, "Windows"},
  };
  for (const Case& c : cases) EXPECT_EQ(OSNameOf(c.major, c.build), c.want) << c.major << "." << c.build;
  const std::string here = OSName();
  EXPECT_TRUE(here == "Windows 10" || here == "Windows 11" || here == "Windows") << here;
}

TEST(WinServices, DiskFree) {
  const std::string temp = std::filesystem::temp_directory_path().string();
  auto [free_bytes, ok] = DiskFree(temp);
  EXPECT_TRUE(ok) << temp;
  EXPECT_GT(free_bytes, 0u);
  for (std::string_view bad : {std::string_view("C:\\kestrelpass-no-such-folder\\below"),
                               std::string_view("Q:\\a\0b", 6), std::string_view("\xFF")}) {
    auto [n, found] = DiskFree(bad);
    EXPECT_FALSE(found) << bad;
    EXPECT_EQ(n, 0u);
  }
}

TEST(WinServices, ShellAnswerOfThirtyTwoOrLessIsTheTaskManagerError) {
  for (std::intptr_t refused : {0, 2, 5, 31, 32}) {
    auto r = ShellAnswer(refused);
    ASSERT_FALSE(r.has_value()) << refused;
    EXPECT_EQ(r.error().Text(), i18n::T("작업 관리자를 열지 못했습니다"));
  }
  for (std::intptr_t opened : {33, 42, 0x10000}) EXPECT_TRUE(ShellAnswer(opened).has_value()) << opened;
}

TEST(WinServices, ProgramsAreNamedInTheSystemFolder) {
  wchar_t dir[MAX_PATH];
  const UINT n = ::GetSystemDirectoryW(dir, MAX_PATH);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(SystemProgram(L"rundll32.exe"), std::wstring(dir, n) + L"\\rundll32.exe");
  EXPECT_TRUE(std::filesystem::path(SystemProgram(L"cmd.exe")).is_absolute());
}

// Only web addresses reach the system's URL handler, which would also start
// programs, open files and follow other protocols.
TEST(WinServices, OnlyWebAddressesAreOpened) {
  struct Case {
    std::string url;
    bool web;
  };
  const Case cases[] = {
      {"http://127.0.0.1:24850/launch?k=1", true},
      {"https://example.com/", true},
      {"HTTP://EXAMPLE.COM", true},
      {"file:///C:/Windows/System32/calc.exe", false},
      {"C:\\Windows\\System32\\calc.exe", false},
      {"javascript:alert(1)", false},
      {"ms-settings:privacy", false},
      {"http:", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsWebAddress(c.url), c.web) << c.url;
  }
}

TEST(WinServices, InitPreparesOnce) {
  Init();
  const auto start = ProcessStart();
  Init();
  EXPECT_EQ(ProcessStart(), start);
  EXPECT_TRUE(ErrClipboardTooBig().Is(kErrClipboardTooBig));
  EXPECT_EQ(ErrClipboardTooBig().Text(), i18n::T("클립보드 내용이 너무 큽니다"));
  // Every supported system has at least the oldest of the three calls.
  EXPECT_NE(DpiAwarenessSet(), DpiAwareness::kNone);
}

TEST(WinServices, ServicesWindowsDoesNotNeed) {
  EXPECT_TRUE(AccessibilityTrusted());
  EXPECT_EQ(FrontApp(), "");
  auto [idle, ok] = IdleTime();
  EXPECT_FALSE(ok);
  EXPECT_EQ(idle, base::Duration::zero());
  OpenAccessibilitySettings();
  SetEdgeSource("left");
  SetHotkey(1, 2);
}

TEST(WinServices, ConsoleCallsSurviveBadInputAndNoConsole) {
  // A title with a NUL cannot reach the system; it is dropped, not cut.
  SetTitle(std::string_view("Kestrel\0Pass", 12));
  SetTitle("KestrelPass 2.0.1");
  PrepareConsole("KestrelPass 2.0.1");
  auto [x, y, ok] = CursorPos();
  if (!ok) {
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
  }
  EXPECT_EQ(CanArrangeMonitors(), CanArrangeMonitors());
}

}  // namespace
}  // namespace platform
