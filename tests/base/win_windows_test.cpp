#include <gtest/gtest.h>
#include <windows.h>

#include "base/win_procs.h"
#include "base/win_text.h"

namespace base::win {
namespace {

TEST(WinText, WidenAndNarrow) {
  struct Case {
    std::string_view utf8;
    std::wstring_view utf16;
  } cases[] = {
      {"", L""},
      {"KestrelPass", L"KestrelPass"},
      {"\xEC\x97\xB0\xEA\xB2\xB0", L"\uC5F0\uACB0"},             // Korean
      {"C:\\Users\\\xC3\xA9", L"C:\\Users\\\u00E9"},             // accent in a path
      {"\xF0\x9F\x98\x80", std::wstring_view(L"\xD83D\xDE00")},  // outside the BMP: a surrogate pair
  };
  for (const Case& c : cases) {
    auto wide = Widen(c.utf8);
    ASSERT_TRUE(wide.has_value()) << c.utf8;
    EXPECT_EQ(*wide, c.utf16) << c.utf8;
    EXPECT_EQ(Narrow(c.utf16), c.utf8);
  }
}

TEST(WinText, WidenRefusesWhatASystemCallWouldMisread) {
  for (std::string_view bad : {std::string_view("a\0b", 3), std::string_view("\xFF"), std::string_view("\xC3"),
                               std::string_view("\xED\xA0\x80")}) {
    EXPECT_FALSE(Widen(bad).has_value()) << bad.size();
  }
}

TEST(WinText, NarrowReplacesAnUnpairedSurrogate) {
  EXPECT_EQ(Narrow(std::wstring_view(L"a\xD800z")), "a\xEF\xBF\xBDz");
}

TEST(WinText, ErrorTextHasNoLineBreak) {
  const std::string text = ErrorText(ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(text.find('\n'), std::string::npos) << text;
  EXPECT_EQ(text.find('\r'), std::string::npos) << text;
  EXPECT_EQ(ErrorText(0x7FFFFFF0), "Windows error 2147483632");
}

Library user32(L"user32.dll");
Library missingLib(L"kestrelpass-no-such-library.dll");
Proc<BOOL(WINAPI*)(POINT*)> getCursorPos(user32, "GetCursorPos");
Proc<int(WINAPI*)(int)> getSystemMetrics(user32, "GetSystemMetrics");
Proc<int(WINAPI*)(int)> missingProc(user32, "KestrelPassNoSuchProcedure");
Proc<int(WINAPI*)(int)> inMissingLib(missingLib, "GetSystemMetrics");

TEST(WinProcs, BindsByNameOnFirstUse) {
  EXPECT_NE(user32.Module(), nullptr);
  ASSERT_TRUE(getCursorPos.Exists());
  EXPECT_EQ(getCursorPos.Get(), getCursorPos.Get());  // looked up once
  EXPECT_EQ(reinterpret_cast<void*>(getSystemMetrics.Get()), user32.Find("GetSystemMetrics"));
  // SM_CMONITORS: the call goes through to the system.
  EXPECT_GE(getSystemMetrics(80), 0);
}

TEST(WinProcs, MissingProcedureOrLibraryAnswersZero) {
  for (auto* p : {&missingProc, &inMissingLib}) {
    EXPECT_FALSE(p->Exists()) << p->Name();
    ::SetLastError(0);
    EXPECT_EQ((*p)(1), 0) << p->Name();
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND)) << p->Name();
  }
  EXPECT_EQ(missingLib.Module(), nullptr);
  EXPECT_EQ(missingLib.Find("anything"), nullptr);
}

}  // namespace
}  // namespace base::win
