#include "platform/windows/cover_windows.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <thread>

#include "base/thread_checker.h"
#include "platform/windows/injector_windows.h"
#include "platform/windows/input_codes.h"
#include "platform/windows/overlay_windows.h"
#include "platform/windows/procs_windows.h"

namespace platform::win {
namespace {

// The cover's side in pixels; it is centred on the pointer.
constexpr int kCoverSize = 64;
// The blank cursor's side.
constexpr int kCursorSize = 32;
// The private messages of the cover window: show at (wParam, lParam), hide.
constexpr UINT kMsgCoverShow = WM_APP + 0x51;
constexpr UINT kMsgCoverHide = WM_APP + 0x52;
// Time between tries to post the quit message.
constexpr auto kQuitGap = std::chrono::milliseconds(50);

}  // namespace

struct CursorCover::State {
  // Written by the cover thread before it answers Start, read-only after.
  Overlay window;
  HCURSOR blank = nullptr;
  DWORD thread_id = 0;
  std::atomic<HWND> drag_window{nullptr};
  // The message loop has ended (a failed fetch ends it early).
  std::atomic<bool> loop_ended{false};
  // Read and written only on the cover thread.
  bool shown = false;
  base::ThreadChecker cover_thread;
  std::jthread thread;
};

namespace {

// The top-left corner of the cover for a pointer at p, in 64 bits so that
// no park point overflows.
int corner(std::int32_t p) {
  return static_cast<int>(std::clamp<std::int64_t>(std::int64_t{p} - kCoverSize / 2, INT32_MIN, INT32_MAX));
}

LRESULT CALLBACK coverProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  // The cover's state, which its window carries; none for the messages
  // before the window's creation has handed it over.
  auto* s = static_cast<CursorCover::State*>(OverlayContext(hwnd, msg, lparam));
  if (s == nullptr) return DefWindowProcW(hwnd, msg, wparam, lparam);
  KP_DCHECK_ON_THREAD(s->cover_thread);
  switch (msg) {
    case WM_SETCURSOR:
      SetCursor(s->blank);
      return 1;
    case WM_MOUSEACTIVATE:
      return MA_NOACTIVATE;
    case kMsgCoverShow: {
      HWND drag = s->drag_window.load();
      HWND after = drag != nullptr && IsWindowVisible(drag) != 0 ? drag : HWND_TOPMOST;
      const std::int32_t x = UnpackCoord(wparam);
      const std::int32_t y = UnpackCoord(static_cast<std::uint64_t>(lparam));
      SetWindowPos(hwnd, after, corner(x), corner(y), kCoverSize, kCoverSize, SWP_NOACTIVATE | SWP_SHOWWINDOW);
      s->shown = true;
      // A motion of nothing makes the system look at the shape under the
      // pointer again, which is now the cover's.
      SendMouse(0, 0, 0, kMouseMove);
      return 0;
    }
    case kMsgCoverHide:
      if (!s->shown) return 0;
      ShowWindow(hwnd, SW_HIDE);
      s->shown = false;
      SendMouse(0, 0, 0, kMouseMove);
      return 0;
    default:
      return DefWindowProcW(hwnd, msg, wparam, lparam);
  }
}

// Makes the blank cursor, the class and the hidden window. False when any
// of them cannot be made; what was made is undone by finish().
bool make(CursorCover::State& s) {
  // Every pixel transparent: the AND mask all ones, the XOR mask all zeros.
  std::array<BYTE, kCursorSize * kCursorSize / 8> and_mask;
  std::array<BYTE, kCursorSize * kCursorSize / 8> xor_mask;
  and_mask.fill(0xFF);
  xor_mask.fill(0x00);
  s.blank = CreateCursor(GetModuleHandleW(nullptr), 0, 0, kCursorSize, kCursorSize, and_mask.data(), xor_mask.data());
  if (s.blank == nullptr) return false;
  // Without its alpha the window would still give the pointer its shape,
  // only visibly: the cover is kept.
  s.window = MakeOverlay(CursorCover::kWindowName, coverProc, s.blank, kCoverSize, kCoverSize, &s);
  return s.window.hwnd != nullptr;
}

void finish(CursorCover::State& s) {
  DestroyOverlay(s.window);
  if (s.blank != nullptr) DestroyCursor(s.blank);
}

void run(CursorCover::State& s, std::promise<bool> ready) {
  s.cover_thread.Attach();
  s.thread_id = GetCurrentThreadId();
  if (!make(s)) {
    finish(s);
    s.window.hwnd = nullptr;
    ready.set_value(false);
    return;
  }
  ready.set_value(true);
  ServeMessages();
  s.loop_ended = true;
  finish(s);
}

}  // namespace

CursorCover::CursorCover(std::unique_ptr<State> state) : state_(std::move(state)) {}

std::unique_ptr<CursorCover> CursorCover::Start() {
  auto state = std::make_unique<State>();
  std::promise<bool> ready;
  std::future<bool> made = ready.get_future();
  state->thread = std::jthread([s = state.get(), ready = std::move(ready)]() mutable { run(*s, std::move(ready)); });
  if (!made.get()) state->thread.join();
  return std::unique_ptr<CursorCover>(new CursorCover(std::move(state)));
}

CursorCover::~CursorCover() {
  // The quit message ends the cover thread's loop; the thread then destroys
  // the window, the class and the cursor it made. A post fails on a full
  // queue, which the loop is emptying, and once the loop has ended by itself.
  if (state_->window.hwnd != nullptr) {
    while (!state_->loop_ended && PostThreadMessageW(state_->thread_id, WM_QUIT, 0, 0) == 0) {
      std::this_thread::sleep_for(kQuitGap);
    }
  }
  if (state_->thread.joinable()) state_->thread.join();
}

bool CursorCover::Exists() const { return state_->window.hwnd != nullptr; }

void CursorCover::Show(std::int32_t x, std::int32_t y) {
  if (state_->window.hwnd == nullptr) return;
  PostMessageW(state_->window.hwnd, kMsgCoverShow, static_cast<WPARAM>(PackCoord(x)),
               static_cast<LPARAM>(PackCoord(y)));
}

void CursorCover::Hide() {
  if (state_->window.hwnd == nullptr) return;
  PostMessageW(state_->window.hwnd, kMsgCoverHide, 0, 0);
}

void CursorCover::SetDragWindow(void* hwnd) { state_->drag_window.store(static_cast<HWND>(hwnd)); }

void* CursorCover::Window() const { return state_->window.hwnd; }

}  // namespace platform::win
