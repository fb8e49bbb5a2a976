// The cursor cover: a small, nearly transparent, top-most window that sits
// under the parked pointer while control is away and gives it a blank
// shape, so the pointer is not seen standing still on this desktop.
// Windows only.
//
// Threads: the cover window lives on a thread of its own, started by Start
// and ended by the destructor. Show, Hide and SetDragWindow may be called
// from any thread, also from inside a hook procedure: they only post to the
// cover thread and never wait. Whether the cover is shown is known only on
// the cover thread.
#pragma once

#include <cstdint>
#include <memory>

namespace platform::win {

class CursorCover {
 public:
  // The class and title of the cover window.
  static constexpr const wchar_t* kWindowName = L"KestrelPassCursorCover";

  // Starts the cover thread and waits until its window exists or could not
  // be made. Call it when the screen is made, never inside a hook. Without
  // a window (no blank cursor, class or window) the cover does nothing.
  static std::unique_ptr<CursorCover> Start();
  ~CursorCover();
  CursorCover(const CursorCover&) = delete;
  CursorCover& operator=(const CursorCover&) = delete;

  // Whether the cover window was made.
  bool Exists() const;
  // Shows the cover centred on (x, y), or moves it there; the pointer over
  // it takes the blank shape.
  void Show(std::int32_t x, std::int32_t y);
  // Hides the cover; nothing when it is hidden.
  void Hide();
  // The drag engine's window (a HWND; null for none): while it is visible,
  // the cover goes directly below it instead of on top of every top-most
  // window.
  void SetDragWindow(void* hwnd);
  // The cover window (a HWND), null when there is none. For tests.
  void* Window() const;

  // What the cover thread owns; defined in windows/cover_windows.cpp.
  struct State;

 private:
  explicit CursorCover(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace platform::win
