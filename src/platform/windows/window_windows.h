// The program window of window mode on Windows: a top-level window of our
// own that hosts the page in the WebView2 control, with the program's icon
// in the notification area (the tray), the close button hiding the window,
// and the session's end heard from the system. Where WebView2 is not
// available the window stays hidden and only carries the tray icon and the
// session messages; showing then opens the page elsewhere (the caller's
// OpenElsewhere: the default web browser). Windows only.
//
// Threads: Run is called on the window thread (the program's first thread)
// and runs the window's message loop there; the window procedure, the tray
// menu and every callback of Options run on that thread. Show, Hide,
// SetTitle and Close may be called from any thread: each posts to the
// window and returns at once, and does nothing when no window runs. Lock
// order: mu_ is a leaf.
#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/error.h"
#include "platform/windows/tray_windows.h"

namespace platform::win {

struct WindowOptions {
  // The page the control shows.
  std::wstring url;
  // The window's title.
  std::wstring title;
  // Sizes in pixels at 96 DPI; scaled to the system's DPI.
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  // Started hidden (-tray): nothing shows until Show or the tray asks.
  bool hidden = false;
  // The control's data folder.
  std::wstring data_dir;
  // The folder of the WebView2 loader library (the program's own).
  std::filesystem::path loader_dir;
  TrayMenuTexts menu;
  // The system is shutting down or restarting (not a log-off, not a request
  // to close this program only); called at most once a minute, on the
  // window thread, and the system's answer waits for it.
  std::function<void()> on_shutdown;
  // The session ends for good (any kind): the system ends the process soon
  // after the window answers, so the run's clean stop happens in here.
  // Called at most once per Run, and never together with on_close.
  std::function<void()> on_session_end;
  // The window has closed for good; called once as Run ends, unless
  // on_session_end was called.
  std::function<void()> on_close;
  // The page cannot be shown in the window (`why`): called once, when
  // WebView2 turns out to be unavailable. `no_runtime`: this computer has
  // no WebView2 at all, so the page in the web browser is the way this
  // program shows it here; otherwise the control failed. From then on
  // showing calls open_elsewhere.
  std::function<void(const base::Error& why, bool no_runtime)> on_no_view;
  // Shows the page outside the window (the default web browser).
  std::function<void()> open_elsewhere;
  // The clock of the once-a-minute rule; steady_clock::now when empty.
  std::function<std::chrono::steady_clock::time_point()> now;
};

class AppWindow {
 public:
  // The window's class name.
  static constexpr const wchar_t* kClassName = L"KestrelPassWindow";
  // Shutdown notices closer together than this call on_shutdown once.
  static constexpr std::chrono::seconds kShutdownGap{60};

  AppWindow() = default;
  AppWindow(const AppWindow&) = delete;
  AppWindow& operator=(const AppWindow&) = delete;

  // Makes the window and its tray icon, starts the control (or reports
  // on_no_view) and runs the message loop until the window is closed for
  // good (the tray's quit entry or Close). Fails only when the window
  // itself cannot be made. One Run at a time.
  [[nodiscard]] base::Result<void> Run(const WindowOptions& options);

  // Brings the page forward: the window shown, restored and in front, or
  // the page opened elsewhere without a control. Asked before Run has made
  // the window, it makes a hidden start show.
  void Show();
  // Hides the window.
  void Hide();
  // Replaces the window's title.
  void SetTitle(const std::wstring& title);
  // Ends Run without showing anything.
  void Close();

  // The running window, null when none (for tests).
  HWND Window();

  // What the window thread owns; defined in windows/window_windows.cpp.
  struct Host;

 private:
  std::mutex mu_;
  HWND current_ = nullptr;     // Guarded by mu_.
  bool show_pending_ = false;  // Guarded by mu_.
  std::wstring title_;         // Guarded by mu_.
  // Set from any thread by Close: the next close message really closes.
  std::atomic<bool> quitting_{false};
};

// The system's DPI when it can be asked and answers 96 or more, else 96.
int SystemDpi();
// `size` at 96 DPI scaled to `dpi`.
int ScaleToDpi(int size, int dpi);

// A message box without an owner: an information notice with OK.
void MessageAlert(const std::wstring& title, const std::wstring& text);
// A message box without an owner with Yes and No and a question icon (No
// is the default button); true when Yes is chosen.
bool MessageConfirm(const std::wstring& title, const std::wstring& text);

}  // namespace platform::win
