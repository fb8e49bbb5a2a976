// The program window's tray icon, tray menu, close button, show and hide
// requests and the session's end. The window is a real one on the test's
// display (wine on Xvfb), and WebView2 is absent there as on a computer
// without its runtime, so showing opens the page "elsewhere" (a counter
// here). The shell's icon call, the menu's tracking and the message boxes
// are recorded through the procedure table on their way to the system.
#include "platform/windows/window_windows.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/win_procs.h"
#include "fakes/eventually.h"
#include "platform/windows/procs_windows.h"
#include "platform/windows/tray_windows.h"

namespace platform::win {
namespace {

using namespace std::chrono_literals;

struct IconCall {
  DWORD op;
  NOTIFYICONDATAW data;
};
struct MenuItem {
  UINT flags;
  UINT_PTR id;
  std::wstring text;
};
struct Box {
  std::wstring title;
  std::wstring text;
  UINT style;
};

std::mutex g_win_mu;
std::vector<IconCall> g_icons;  // Guarded by g_win_mu.
std::vector<MenuItem> g_items;  // Guarded by g_win_mu.
std::vector<UINT> g_tracks;     // Guarded by g_win_mu. The flags of each menu shown.
UINT g_default_item = 0;        // Guarded by g_win_mu.
std::vector<Box> g_boxes;       // Guarded by g_win_mu.
int g_box_answer = IDNO;        // Guarded by g_win_mu.
// The command the fake menu "chooses", 0 for none.
std::atomic<UINT> g_choose{0};

BOOL WINAPI recordIcon(DWORD op, PNOTIFYICONDATAW data) {
  {
    std::lock_guard lock(g_win_mu);
    g_icons.push_back({op, *data});
  }
  return win::Shell_NotifyIconW.Real()(op, data);
}

BOOL WINAPI recordItem(HMENU menu, UINT flags, UINT_PTR id, LPCWSTR text) {
  {
    std::lock_guard lock(g_win_mu);
    g_items.push_back({flags, id, text != nullptr ? std::wstring(text) : std::wstring()});
  }
  return win::AppendMenuW.Real()(menu, flags, id, text);
}

BOOL WINAPI recordDefault(HMENU menu, UINT item, UINT by_position) {
  {
    std::lock_guard lock(g_win_mu);
    g_default_item = item;
  }
  return win::SetMenuDefaultItem.Real()(menu, item, by_position);
}

// The menu is modal on the real system; here it "shows" and the user picks
// g_choose at once, which the system would send as a command.
BOOL WINAPI fakeTrack(HMENU, UINT flags, int, int, int, HWND hwnd, const RECT*) {
  {
    std::lock_guard lock(g_win_mu);
    g_tracks.push_back(flags);
  }
  if (UINT id = g_choose.load()) ::PostMessageW(hwnd, WM_COMMAND, id, 0);
  return TRUE;
}

int WINAPI fakeBox(HWND, LPCWSTR text, LPCWSTR title, UINT style) {
  std::lock_guard lock(g_win_mu);
  g_boxes.push_back({title, text, style});
  return g_box_answer;
}

HMENU WINAPI noMenu() { return nullptr; }

std::atomic<UINT> g_dpi_answer{0};
UINT WINAPI fakeSystemDpi() { return g_dpi_answer.load(); }

std::vector<IconCall> icons() {
  std::lock_guard lock(g_win_mu);
  return g_icons;
}

// One Run on a thread of its own, as the program's first thread runs it.
class WinWindowTest : public ::testing::Test {
 protected:
  WinWindowTest() {
    std::lock_guard lock(g_win_mu);
    g_icons.clear();
    g_items.clear();
    g_tracks.clear();
    g_default_item = 0;
    g_boxes.clear();
    g_choose = 0;
  }
  ~WinWindowTest() override {
    window_.Close();
    if (runner_.joinable()) runner_.join();
  }

  WindowOptions options(bool hidden) {
    WindowOptions o;
    o.url = L"http://127.0.0.1:1/";
    o.title = L"KestrelPass";
    o.width = 1120;
    o.height = 740;
    o.min_width = 880;
    o.min_height = 600;
    o.hidden = hidden;
    // A folder without the loader: WebView2 is not available, as on a
    // computer without its runtime.
    o.loader_dir = L"C:\\windows";
    o.menu = {L"KestrelPass 열기", L"종료"};
    o.on_shutdown = [this] { ++shutdowns_; };
    o.on_session_end = [this] { ++session_ends_; };
    o.on_close = [this] { ++closes_; };
    o.on_no_view = [this](const base::Error&, bool) { ++no_views_; };
    o.open_elsewhere = [this] { ++opened_; };
    o.now = [this] { return std::chrono::steady_clock::time_point(std::chrono::seconds(clock_s_.load())); };
    return o;
  }

  // Starts Run and waits until its window exists.
  HWND start(const WindowOptions& o) {
    options_ = o;
    runner_ = std::thread([this] {
      ran_ = window_.Run(options_).has_value();
      ended_ = true;
    });
    // The first window of a fresh wine prefix takes a while.
    EXPECT_TRUE(testing_wait::Eventually([&] { return window_.Window() != nullptr; }, std::chrono::seconds(60)));
    return window_.Window();
  }

  // Waits until Run has returned.
  bool waitEnd() {
    if (!testing_wait::Eventually([&] { return ended_.load(); })) return false;
    runner_.join();
    return true;
  }

  AppWindow window_;
  WindowOptions options_;
  std::thread runner_;
  std::atomic<bool> ran_{false};
  std::atomic<bool> ended_{false};
  std::atomic<int> shutdowns_{0};
  std::atomic<int> session_ends_{0};
  std::atomic<int> closes_{0};
  std::atomic<int> no_views_{0};
  std::atomic<int> opened_{0};
  std::atomic<long long> clock_s_{1000};
  base::win::ScopedProcOverride<decltype(win::Shell_NotifyIconW)> icon_{win::Shell_NotifyIconW, &recordIcon};
  base::win::ScopedProcOverride<decltype(win::AppendMenuW)> items_{win::AppendMenuW, &recordItem};
  base::win::ScopedProcOverride<decltype(win::SetMenuDefaultItem)> default_{win::SetMenuDefaultItem, &recordDefault};
  base::win::ScopedProcOverride<decltype(win::TrackPopupMenu)> track_{win::TrackPopupMenu, &fakeTrack};
};

TEST_F(WinWindowTest, TrayStartOpensNothingUntilAskedAndQuitEndsTheRun) {
  HWND hwnd = start(options(true));
  ASSERT_NE(hwnd, nullptr);
  // The icon is added with its record as the shell expects it.
  auto added = icons();
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0].op, static_cast<DWORD>(NIM_ADD));
  EXPECT_EQ(added[0].data.cbSize, 976u);
  EXPECT_EQ(added[0].data.hWnd, hwnd);
  EXPECT_EQ(added[0].data.uID, 1u);
  EXPECT_EQ(added[0].data.uFlags, 0x7u);
  EXPECT_EQ(added[0].data.uCallbackMessage, 0x8001u);
  EXPECT_EQ(std::wstring(added[0].data.szTip), L"KestrelPass");
  // A round trip through the window's queue: everything Run did at start
  // has been done by the time this returns.
  ::SendMessageW(hwnd, WM_NULL, 0, 0);
  EXPECT_EQ(no_views_.load(), 1);
  EXPECT_EQ(opened_.load(), 0);
  EXPECT_FALSE(::IsWindowVisible(hwnd));

  // The tray's open entry brings the page up; the close button only hides.
  ::PostMessageW(hwnd, WM_COMMAND, kMenuOpen, 0);
  EXPECT_TRUE(testing_wait::Eventually([&] { return opened_.load() == 1; }));
  ::SendMessageW(hwnd, WM_CLOSE, 0, 0);
  EXPECT_EQ(opened_.load(), 1);
  EXPECT_FALSE(ended_.load());
  // A command from a control (lParam not 0) is not the menu's.
  ::SendMessageW(hwnd, WM_COMMAND, kMenuQuit, reinterpret_cast<LPARAM>(hwnd));
  EXPECT_FALSE(ended_.load());

  // The quit entry ends the run: the icon goes, OnClose is called once.
  ::PostMessageW(hwnd, WM_COMMAND, kMenuQuit, 0);
  ASSERT_TRUE(waitEnd());
  EXPECT_TRUE(ran_.load());
  EXPECT_EQ(closes_.load(), 1);
  EXPECT_EQ(session_ends_.load(), 0);
  const auto all = icons();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1].op, static_cast<DWORD>(NIM_DELETE));
  EXPECT_EQ(all[1].data.uID, 1u);
  EXPECT_EQ(window_.Window(), nullptr);
  EXPECT_EQ(opened_.load(), 1);
}

TEST_F(WinWindowTest, StartShownOpensThePageOnce) {
  HWND hwnd = start(options(false));
  ::SendMessageW(hwnd, WM_NULL, 0, 0);
  EXPECT_EQ(no_views_.load(), 1);
  EXPECT_EQ(opened_.load(), 1);
  // The window without a control never shows itself empty.
  EXPECT_FALSE(::IsWindowVisible(hwnd));
}

TEST_F(WinWindowTest, ShowAskedBeforeTheWindowRunsIsKept) {
  window_.Show();
  HWND hwnd = start(options(true));
  ::SendMessageW(hwnd, WM_NULL, 0, 0);
  EXPECT_EQ(opened_.load(), 1);
}

TEST_F(WinWindowTest, TrayIconClicksShowOrOpenTheMenu) {
  HWND hwnd = start(options(true));
  struct Case {
    const char* name;
    UINT mouse;
    int opened;
    size_t menus;
  };
  const std::vector<Case> cases = {
      {"left button up", WM_LBUTTONUP, 1, 0},  {"left double-click", WM_LBUTTONDBLCLK, 1, 0},
      {"pointer move", WM_MOUSEMOVE, 0, 0},    {"left button down", WM_LBUTTONDOWN, 0, 0},
      {"right button up", WM_RBUTTONUP, 0, 1}, {"context menu key", WM_CONTEXTMENU, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int opened = opened_.load();
    size_t menus = 0;
    {
      std::lock_guard lock(g_win_mu);
      g_tracks.clear();
      g_items.clear();
    }
    EXPECT_EQ(::SendMessageW(hwnd, kTrayMessage, kTrayIconId, MAKELPARAM(c.mouse, 0)), 0);
    {
      std::lock_guard lock(g_win_mu);
      menus = g_tracks.size();
      if (menus == 1) {
        EXPECT_EQ(g_tracks[0], 0x22u);
        ASSERT_EQ(g_items.size(), 3u);
        EXPECT_EQ(g_items[0].id, kMenuOpen);
        EXPECT_EQ(g_items[0].text, L"KestrelPass 열기");
        EXPECT_EQ(g_items[1].flags, static_cast<UINT>(MF_SEPARATOR));
        EXPECT_EQ(g_items[2].id, kMenuQuit);
        EXPECT_EQ(g_items[2].text, L"종료");
        EXPECT_EQ(g_default_item, kMenuOpen);
      }
    }
    EXPECT_EQ(menus, c.menus);
    EXPECT_EQ(opened_.load() - opened, c.opened);
  }
  EXPECT_FALSE(ended_.load());
}

TEST_F(WinWindowTest, TheMenuChosenFromEndsTheRun) {
  HWND hwnd = start(options(true));
  g_choose = kMenuQuit;
  ::PostMessageW(hwnd, kTrayMessage, kTrayIconId, MAKELPARAM(WM_RBUTTONUP, 0));
  ASSERT_TRUE(waitEnd());
  EXPECT_EQ(closes_.load(), 1);
  EXPECT_EQ(opened_.load(), 0);
}

TEST_F(WinWindowTest, AFailedMenuDoesNothing) {
  base::win::ScopedProcOverride<decltype(win::CreatePopupMenu)> none{win::CreatePopupMenu, &noMenu};
  HWND hwnd = start(options(true));
  ::SendMessageW(hwnd, kTrayMessage, kTrayIconId, MAKELPARAM(WM_RBUTTONUP, 0));
  std::lock_guard lock(g_win_mu);
  EXPECT_TRUE(g_tracks.empty());
  EXPECT_TRUE(g_items.empty());
}

TEST_F(WinWindowTest, CloseFromAnotherThreadEndsAHiddenRunWithoutShowing) {
  HWND hwnd = start(options(true));
  window_.Hide();
  std::thread([this] { window_.Close(); }).join();
  ASSERT_TRUE(waitEnd());
  EXPECT_FALSE(::IsWindow(hwnd));
  EXPECT_EQ(opened_.load(), 0);
  EXPECT_EQ(closes_.load(), 1);
  // Once the run has ended, every request does nothing.
  window_.Show();
  window_.Hide();
  window_.Close();
  window_.SetTitle(L"x");
  EXPECT_EQ(window_.Window(), nullptr);
}

TEST_F(WinWindowTest, TheIconComesBackWhenTheTaskbarRestarts) {
  HWND hwnd = start(options(true));
  ::SendMessageW(hwnd, ::RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  const auto all = icons();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1].op, static_cast<DWORD>(NIM_ADD));
}

TEST_F(WinWindowTest, SetTitleReplacesTheTitle) {
  HWND hwnd = start(options(true));
  wchar_t text[64] = {};
  ::GetWindowTextW(hwnd, text, 64);
  EXPECT_EQ(std::wstring(text), L"KestrelPass");
  window_.SetTitle(L"KestrelPass 2.0.1");
  EXPECT_TRUE(testing_wait::Eventually([&] {
    ::GetWindowTextW(hwnd, text, 64);
    return std::wstring(text) == L"KestrelPass 2.0.1";
  }));
}

TEST_F(WinWindowTest, TheSessionsEndNoticesShutdownOnceAndStopsTheRunOnce) {
  HWND hwnd = start(options(true));
  constexpr LPARAM kLogoff = static_cast<LPARAM>(0x80000000u);
  constexpr LPARAM kCloseApp = 0x1;
  struct Step {
    const char* name;
    UINT msg;
    WPARAM wparam;
    LPARAM lparam;
    long long advance_s;  // the clock moves on first
    int shutdowns;        // calls of on_shutdown so far
    int session_ends;     // calls of on_session_end so far
  };
  const std::vector<Step> steps = {
      {"log-off query", WM_QUERYENDSESSION, 0, kLogoff, 0, 0, 0},
      {"close-app query", WM_QUERYENDSESSION, 0, kCloseApp, 0, 0, 0},
      {"an end that was cancelled", WM_ENDSESSION, 0, 0, 0, 0, 0},
      {"shutdown query", WM_QUERYENDSESSION, 0, 0, 0, 1, 0},
      {"the same shutdown's query again", WM_QUERYENDSESSION, 0, 0, 30, 1, 0},
      {"a shutdown a minute later", WM_QUERYENDSESSION, 0, 0, 31, 2, 0},
      {"its end", WM_ENDSESSION, 1, 0, 1, 2, 1},
      {"a second end", WM_ENDSESSION, 1, kLogoff, 0, 2, 1},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    clock_s_ += s.advance_s;
    const LRESULT answer = ::SendMessageW(hwnd, s.msg, s.wparam, s.lparam);
    // The session may end: the query is passed on and answered yes.
    if (s.msg == WM_QUERYENDSESSION) {
      EXPECT_NE(answer, 0);
    }
    EXPECT_EQ(shutdowns_.load(), s.shutdowns);
    EXPECT_EQ(session_ends_.load(), s.session_ends);
  }
  // The run's stop happened at the session's end: the window's own end
  // does not stop it a second time.
  window_.Close();
  ASSERT_TRUE(waitEnd());
  EXPECT_EQ(closes_.load(), 0);
  EXPECT_EQ(session_ends_.load(), 1);
}

TEST_F(WinWindowTest, ALogOffEndsTheRunWithoutTheShutdownNotice) {
  HWND hwnd = start(options(true));
  ::SendMessageW(hwnd, WM_QUERYENDSESSION, 0, static_cast<LPARAM>(0x80000000u));
  ::SendMessageW(hwnd, WM_ENDSESSION, 1, static_cast<LPARAM>(0x80000000u));
  EXPECT_EQ(shutdowns_.load(), 0);
  EXPECT_EQ(session_ends_.load(), 1);
}

TEST(WinWindowSizes, ScaledToTheSystemDpi) {
  struct Case {
    int size, dpi, want;
  };
  for (const Case c : std::vector<Case>{
           {1120, 144, 1680}, {740, 144, 1110}, {880, 144, 1320}, {600, 144, 900}, {1120, 96, 1120}, {740, 120, 925}}) {
    EXPECT_EQ(ScaleToDpi(c.size, c.dpi), c.want) << c.size << " at " << c.dpi;
  }
}

TEST(WinWindowSizes, TheSystemDpiIsAtLeast96) {
  base::win::ScopedProcOverride<decltype(win::GetDpiForSystem)> dpi{win::GetDpiForSystem, &fakeSystemDpi};
  struct Case {
    UINT answer;
    int want;
  };
  for (const Case c : std::vector<Case>{{144, 144}, {96, 96}, {120, 120}, {72, 96}, {0, 96}}) {
    g_dpi_answer = c.answer;
    EXPECT_EQ(SystemDpi(), c.want) << c.answer;
  }
}

TEST(WinTray, TextFieldsAreCutWithTheirClosingZero) {
  struct Case {
    std::wstring text;
    size_t field;
    std::wstring want;
  };
  for (const Case& c : std::vector<Case>{{L"KestrelPass", 128, L"KestrelPass"},
                                         {L"abcdef", 4, L"abc"},
                                         {L"abc", 4, L"abc"},
                                         {L"", 4, L""},
                                         {std::wstring(200, L'x'), 128, std::wstring(127, L'x')}}) {
    std::vector<wchar_t> field(c.field, L'#');
    Utf16Into(field, c.text);
    EXPECT_EQ(std::wstring(field.data()), c.want);
    EXPECT_EQ(field[std::min(c.text.size(), c.field - 1)], L'\0');
  }
}

TEST(WinMessageBoxes, AlertInformsAndConfirmIsTrueOnlyForYes) {
  base::win::ScopedProcOverride<decltype(win::MessageBoxW)> box{win::MessageBoxW, &fakeBox};
  {
    std::lock_guard lock(g_win_mu);
    g_boxes.clear();
  }
  MessageAlert(L"KestrelPass", L"note");
  struct Case {
    int answer;
    bool want;
  };
  for (const Case c : std::vector<Case>{{IDYES, true}, {IDNO, false}, {0, false}, {IDCANCEL, false}}) {
    {
      std::lock_guard lock(g_win_mu);
      g_box_answer = c.answer;
    }
    EXPECT_EQ(MessageConfirm(L"KestrelPass 제거", L"question"), c.want) << c.answer;
  }
  std::lock_guard lock(g_win_mu);
  ASSERT_EQ(g_boxes.size(), 5u);
  EXPECT_EQ(g_boxes[0].title, L"KestrelPass");
  EXPECT_EQ(g_boxes[0].text, L"note");
  EXPECT_EQ(g_boxes[0].style & 0xFFu, static_cast<UINT>(MB_OK | MB_ICONINFORMATION));
  EXPECT_EQ(g_boxes[1].title, L"KestrelPass 제거");
  EXPECT_EQ(g_boxes[1].style & 0xFFu, static_cast<UINT>(MB_YESNO | MB_ICONQUESTION));
}

// The real message box under wine: a helper finds it by its title and
// presses Yes, as a user would.
TEST(WinMessageBoxes, ARealConfirmAnswersYes) {
  const std::wstring title = L"KestrelPass confirm test";
  std::atomic<bool> done{false};
  std::thread presser([&] {
    while (!done.load()) {
      if (HWND box = ::FindWindowW(L"#32770", title.c_str())) {
        ::PostMessageW(box, WM_COMMAND, IDYES, 0);
        return;
      }
      std::this_thread::sleep_for(20ms);
    }
  });
  const bool yes = MessageConfirm(title, L"yes?");
  done = true;
  presser.join();
  EXPECT_TRUE(yes);
}

}  // namespace
}  // namespace platform::win
