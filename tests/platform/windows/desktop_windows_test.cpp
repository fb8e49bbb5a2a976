// The Windows desktop's pointer and Task Manager, through faked system
// calls: the pointer is read with GetCursorPos (nothing when the call fails),
// and the Task Manager is opened through the shell with the system folder's
// taskmgr.exe, shown normally, a shell answer of 32 or less being the
// translated error.
#include "platform/windows/desktop_windows.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/win_procs.h"
#include "base/win_text.h"
#include "geom/point.h"
#include "i18n/i18n.h"
#include "platform/windows/procs_windows.h"
#include "platform/windows/services_windows.h"

namespace platform::win {
namespace desk_test {
namespace {

// What the faked GetCursorPos answers.
struct CursorAnswer {
  BOOL ok = TRUE;
  POINT at{};
  int calls = 0;
};
CursorAnswer g_cursor;

BOOL WINAPI deskCursorPos(LPPOINT p) {
  ++g_cursor.calls;
  if (!g_cursor.ok) {
    // A failing call leaves the point alone.
    return FALSE;
  }
  *p = g_cursor.at;
  return TRUE;
}

TEST(WinDesktop, ThePointerIsReadWhereTheSystemPutsIt) {
  struct Case {
    const char* name;
    BOOL ok;
    POINT at;
    std::optional<geom::Point> want;
  };
  const Case cases[] = {
      {"on the primary monitor", TRUE, {640, 400}, geom::Point{640, 400}},
      {"at the origin", TRUE, {0, 0}, geom::Point{0, 0}},
      {"on a monitor left of and above the primary", TRUE, {-1920, -200}, geom::Point{-1920, -200}},
      // A secure desktop (the sign-in screen, an elevation prompt) refuses
      // the call: the position is not known, which is not (0, 0).
      {"refused", FALSE, {0, 0}, std::nullopt},
  };
  base::win::ScopedProcOverride cursor(win::GetCursorPos, &deskCursorPos);
  auto desk = NewWinDesktop({.console_title = false});
  EXPECT_TRUE(desk->CanReadCursor());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_cursor = {c.ok, c.at, 0};
    EXPECT_EQ(desk->CursorPos(), c.want);
    EXPECT_EQ(g_cursor.calls, 1);
  }
}

// One call of the shell as the fake saw it.
struct ShellCall {
  std::wstring verb, file;
  bool params = false, folder = false;
  INT show = 0;
};
std::vector<ShellCall> g_shell;
std::intptr_t g_shell_answer = 42;

HINSTANCE WINAPI deskShellOpen(HWND, LPCWSTR verb, LPCWSTR file, LPCWSTR params, LPCWSTR folder, INT show) {
  g_shell.push_back(
      {verb != nullptr ? verb : L"", file != nullptr ? file : L"", params != nullptr, folder != nullptr, show});
  return reinterpret_cast<HINSTANCE>(g_shell_answer);
}

TEST(WinDesktop, TheTaskManagerOpensThroughTheShell) {
  struct Case {
    const char* name;
    std::intptr_t answer;
    bool ok;
  };
  const Case cases[] = {
      {"opened", 42, true},
      {"the first answer that means success", 33, true},
      {"the last answer that means failure", 32, false},
      {"file not found", 2, false},
      {"out of memory", 0, false},
  };
  base::win::ScopedProcOverride shell(win::ShellExecuteW, &deskShellOpen);
  auto desk = NewWinDesktop({.console_title = false});
  ASSERT_TRUE(desk->CanOpenTaskManager());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_shell.clear();
    g_shell_answer = c.answer;
    const base::Result<void> r = desk->OpenTaskManager();
    EXPECT_EQ(r.has_value(), c.ok);
    if (!c.ok) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().Text(), i18n::T("작업 관리자를 열지 못했습니다"));
    }
    ASSERT_EQ(g_shell.size(), 1u);
    EXPECT_EQ(g_shell[0].verb, L"open");
    // The system's own program, never one of that name in the working
    // folder or elsewhere on the path.
    EXPECT_EQ(g_shell[0].file, SystemProgram(L"taskmgr.exe"));
    EXPECT_FALSE(g_shell[0].params);
    EXPECT_FALSE(g_shell[0].folder);
    EXPECT_EQ(g_shell[0].show, SW_SHOWNORMAL);
  }
}

}  // namespace
}  // namespace desk_test
}  // namespace platform::win
