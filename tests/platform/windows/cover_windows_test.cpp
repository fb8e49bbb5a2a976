#include "platform/windows/cover_windows.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "base/win_procs.h"
#include "fakes/eventually.h"
#include "platform/windows/drag_windows.h"
#include "platform/windows/input_fakes_windows.h"
#include "platform/windows/procs_windows.h"
#include "platform/windows/screen_windows.h"

// The cover is a real window on the test's display (wine on Xvfb); only the
// input it sends and the pointer placement are faked, and its placements are
// recorded on their way to the system.
namespace platform::win {
namespace {

using namespace std::chrono_literals;
using testing::FakeInput;
using testing::InputLog;

struct Placement {
  HWND after;
  int x, y, w, h;
  UINT flags;
  bool operator==(const Placement&) const = default;
};
std::mutex g_mu;
std::vector<Placement> g_placements;  // Guarded by g_mu.

BOOL WINAPI recordPlacement(HWND hwnd, HWND after, int x, int y, int w, int h, UINT flags) {
  {
    std::lock_guard lock(g_mu);
    g_placements.push_back({after, x, y, w, h, flags});
  }
  return win::SetWindowPos.Real()(hwnd, after, x, y, w, h, flags);
}

std::vector<Placement> placements() {
  std::lock_guard lock(g_mu);
  return g_placements;
}

// This process's cover window (with that title, if one is given), or none.
// Another program on the same desktop (a KestrelPass that another test runs
// at the same time) may have a cover of its own, which FindWindow alone
// would find.
HWND ownCover(const wchar_t* title = nullptr) {
  HWND hwnd = nullptr;
  while ((hwnd = ::FindWindowExW(nullptr, hwnd, CursorCover::kWindowName, title)) != nullptr) {
    DWORD pid = 0;
    ::GetWindowThreadProcessId(hwnd, &pid);
    if (pid == ::GetCurrentProcessId()) return hwnd;
  }
  return nullptr;
}

class WinCoverTest : public ::testing::Test {
 protected:
  WinCoverTest() {
    std::lock_guard lock(g_mu);
    g_placements.clear();
  }

  // Waits until the cover sent n zero moves in all (it sends one after each
  // show, and after each hide of a shown cover), then answers them.
  size_t waitZeroMoves(size_t n) {
    EXPECT_TRUE(InputLog::Get().WaitInputs(n)) << n;
    size_t zero = 0;
    for (const INPUT& in : InputLog::Get().Inputs()) zero += testing::IsZeroMove(in) ? 1 : 0;
    return zero;
  }

  static RECT rectOf(void* hwnd) {
    RECT r{};
    ::GetWindowRect(static_cast<HWND>(hwnd), &r);
    return r;
  }

  FakeInput input_;
  base::win::ScopedProcOverride<decltype(win::SetWindowPos)> place_{win::SetWindowPos, &recordPlacement};
};

TEST_F(WinCoverTest, TheWindowIsMadeHiddenAndGoesWithTheCover) {
  {
    auto cover = CursorCover::Start();
    ASSERT_TRUE(cover->Exists());
    HWND hwnd = static_cast<HWND>(cover->Window());
    EXPECT_EQ(ownCover(CursorCover::kWindowName), hwnd);
    EXPECT_FALSE(::IsWindowVisible(hwnd));
    const LONG_PTR ex = ::GetWindowLongPtrW(hwnd, GWL_EXSTYLE);
    EXPECT_EQ(ex & 0x08080088, 0x08080088) << std::hex << ex;
    EXPECT_EQ(::GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_POPUP, WS_POPUP);
    BYTE alpha = 0;
    DWORD how = 0;
    if (::GetLayeredWindowAttributes(hwnd, nullptr, &alpha, &how)) {
      EXPECT_EQ(alpha, 1);
      EXPECT_EQ(how, static_cast<DWORD>(LWA_ALPHA));
    }
    // The cover is never activated by a click, and gives the blank shape.
    EXPECT_EQ(::SendMessageW(hwnd, WM_MOUSEACTIVATE, 0, 0), MA_NOACTIVATE);
    EXPECT_EQ(::SendMessageW(hwnd, WM_SETCURSOR, reinterpret_cast<WPARAM>(hwnd), HTCLIENT), 1);
  }
  // Ended: the window and its class are gone, so a new cover can be made.
  EXPECT_EQ(ownCover(), nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  EXPECT_FALSE(::GetClassInfoExW(::GetModuleHandleW(nullptr), CursorCover::kWindowName, &wc));
  EXPECT_TRUE(CursorCover::Start()->Exists());
  EXPECT_TRUE(InputLog::Get().Inputs().empty());
}

TEST_F(WinCoverTest, ShowAndHideByPostedMessages) {
  auto cover = CursorCover::Start();
  ASSERT_TRUE(cover->Exists());
  HWND hwnd = static_cast<HWND>(cover->Window());
  // A hide while hidden sends nothing: the show posted after it is the
  // first to send its zero move.
  cover->Hide();
  cover->Show(400, 300);
  EXPECT_EQ(waitZeroMoves(1), 1u);
  EXPECT_EQ(InputLog::Get().Inputs().size(), 1u);
  EXPECT_TRUE(::IsWindowVisible(hwnd));
  const RECT r = rectOf(hwnd);
  EXPECT_EQ(r.left, 368);
  EXPECT_EQ(r.top, 268);
  EXPECT_EQ(r.right - r.left, 64);
  EXPECT_EQ(r.bottom - r.top, 64);
  // A second show moves the shown cover; corners and points left of and
  // above the primary monitor reach the window unchanged.
  cover->Show(0, 0);
  cover->Show(-1500, -20);
  EXPECT_EQ(waitZeroMoves(3), 3u);
  const HWND top = HWND_TOPMOST;
  EXPECT_EQ(placements(),
            (std::vector<Placement>{
                {top, 368, 268, 64, 64, 0x50}, {top, -32, -32, 64, 64, 0x50}, {top, -1532, -52, 64, 64, 0x50}}));
  cover->Hide();
  EXPECT_EQ(waitZeroMoves(4), 4u);
  EXPECT_FALSE(::IsWindowVisible(hwnd));
  cover->Hide();
  cover->Show(10, 10);
  EXPECT_EQ(waitZeroMoves(5), 5u);
  EXPECT_EQ(InputLog::Get().Inputs().size(), 5u);
  EXPECT_TRUE(InputLog::Get().Warps().empty());
}

TEST_F(WinCoverTest, TheCoverStaysBelowAVisibleDragWindow) {
  HWND drag = ::CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, L"STATIC", L"drag", WS_POPUP, 0, 0,
                                10, 10, nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(drag, nullptr);
  auto cover = CursorCover::Start();
  ASSERT_TRUE(cover->Exists());
  cover->SetDragWindow(drag);
  cover->Show(100, 100);  // the drag window is hidden
  EXPECT_EQ(waitZeroMoves(1), 1u);
  ::ShowWindow(drag, SW_SHOWNOACTIVATE);
  cover->Show(200, 100);
  EXPECT_EQ(waitZeroMoves(2), 2u);
  cover->SetDragWindow(nullptr);
  cover->Show(300, 100);
  EXPECT_EQ(waitZeroMoves(3), 3u);
  const auto p = placements();
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[0].after, HWND_TOPMOST);
  EXPECT_EQ(p[1].after, drag);
  EXPECT_EQ(p[2].after, HWND_TOPMOST);
  cover.reset();
  ::DestroyWindow(drag);
}

HCURSOR WINAPI refuseCursor(HINSTANCE, int, int, int, int, const void*, const void*) {
  ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return nullptr;
}
ATOM WINAPI refuseClass(const WNDCLASSEXW*) { return 0; }
HWND WINAPI refuseWindow(DWORD, LPCWSTR, LPCWSTR, DWORD, int, int, int, int, HWND, HMENU, HINSTANCE, LPVOID) {
  return nullptr;
}

TEST_F(WinCoverTest, WithoutAWindowTheCoverDoesNothing) {
  const auto check = [](const char* what) {
    auto cover = CursorCover::Start();
    EXPECT_FALSE(cover->Exists()) << what;
    EXPECT_EQ(cover->Window(), nullptr) << what;
    cover->Show(5, 5);
    cover->Hide();
    EXPECT_EQ(ownCover(), nullptr) << what;
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    EXPECT_FALSE(::GetClassInfoExW(::GetModuleHandleW(nullptr), CursorCover::kWindowName, &wc)) << what;
  };
  {
    base::win::ScopedProcOverride<decltype(win::CreateCursor)> o(win::CreateCursor, &refuseCursor);
    check("no cursor");
  }
  {
    base::win::ScopedProcOverride<decltype(win::RegisterClassExW)> o(win::RegisterClassExW, &refuseClass);
    check("no class");
  }
  {
    base::win::ScopedProcOverride<decltype(win::CreateWindowExW)> o(win::CreateWindowExW, &refuseWindow);
    check("no window");
  }
  EXPECT_TRUE(InputLog::Get().Inputs().empty());
}

TEST_F(WinCoverTest, ScreenParksThePointerUnderTheCover) {
  auto screen = NewScreen();
  // Off before any capture: nothing is placed and nothing is sent.
  screen->Capture(false, 0, 0);
  screen->Capture(true, -1500, 20);
  // The pointer is placed at once, on the caller's thread.
  EXPECT_EQ(InputLog::Get().Warps(), (std::vector<InputLog::Warp>{{-1500, 20}}));
  EXPECT_EQ(waitZeroMoves(1), 1u);
  EXPECT_EQ(InputLog::Get().Inputs().size(), 1u);
  screen->Capture(false, 0, 0);
  EXPECT_EQ(waitZeroMoves(2), 2u);
  screen->WarpCursor(7, 8);
  EXPECT_EQ(InputLog::Get().Warps(), (std::vector<InputLog::Warp>{{-1500, 20}, {7, 8}}));
  const HWND cover = ownCover();
  ASSERT_NE(cover, nullptr);
  EXPECT_FALSE(::IsWindowVisible(cover));
  EXPECT_EQ(placements(), (std::vector<Placement>{{HWND_TOPMOST, -1532, -12, 64, 64, 0x50}}));
}

// A drag handed off at the parked pointer must be dropped on the drag
// engine's window: the capture puts the cover directly below that window
// while it is shown, and on top of the top-most band once it is hidden.
TEST_F(WinCoverTest, TheCaptureKeepsTheCoverBelowTheShownDragWindow) {
  auto engine = DragEngine::Start({});
  ASSERT_NE(engine, nullptr);
  const HWND drag = static_cast<HWND>(engine->Window());
  auto capture = NewCapture(drag);
  auto probe = engine->Probe();
  probe->Watch(640, 400);
  ASSERT_TRUE(testing_wait::Eventually([&] { return ::IsWindowVisible(drag) != 0; }));
  capture->Grab(640, 400);
  EXPECT_EQ(waitZeroMoves(2), 2u);
  capture->Release();
  EXPECT_EQ(waitZeroMoves(3), 3u);
  probe->Stop();
  ASSERT_TRUE(testing_wait::Eventually([&] { return ::IsWindowVisible(drag) == 0; }));
  capture->Grab(640, 400);
  EXPECT_EQ(waitZeroMoves(4), 4u);
  std::vector<HWND> cover_after;
  for (const Placement& p : placements()) {
    if (p.w == 64) cover_after.push_back(p.after);
  }
  EXPECT_EQ(cover_after, (std::vector<HWND>{drag, HWND_TOPMOST}));
  capture->Release();
  EXPECT_EQ(waitZeroMoves(5), 5u);
}

TEST_F(WinCoverTest, CaptureGrabsReleasesAndWarps) {
  auto capture = NewCapture();
  capture->Release();
  capture->Grab(640, 400);
  EXPECT_EQ(waitZeroMoves(1), 1u);
  capture->Release();
  EXPECT_EQ(waitZeroMoves(2), 2u);
  capture->Warp(1, 2);
  capture->SetHotkey(1, 0x70004);
  capture->SetEdgeSource(nullptr);
  EXPECT_EQ(InputLog::Get().Warps(), (std::vector<InputLog::Warp>{{640, 400}, {1, 2}}));
}

}  // namespace
}  // namespace platform::win
