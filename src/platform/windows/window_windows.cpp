#include "platform/windows/window_windows.h"

#include <algorithm>
#include <utility>

#include "base/thread_checker.h"
#include "platform/windows/overlay_windows.h"
#include "platform/windows/procs_windows.h"
#include "platform/windows/webview_windows.h"

namespace platform::win {
namespace {

// The private messages other threads post to the window: show the page,
// hide the window, take the title kept by SetTitle.
constexpr UINT kMsgShow = WM_APP + 0x61;
constexpr UINT kMsgHide = WM_APP + 0x62;
constexpr UINT kMsgTitle = WM_APP + 0x63;
static_assert(kMsgShow != kTrayMessage && kMsgHide != kTrayMessage && kMsgTitle != kTrayMessage);

// The bits of an end-session message's lParam that mean the session goes on
// after this program: a log-off (the computer stays on) and a request to
// close this program only.
constexpr LPARAM kEndsLogoff = static_cast<LPARAM>(0x80000000u);
constexpr LPARAM kEndsCloseApp = 0x1;

// The tray icon's mouse messages (low 16 bits of the callback's lParam).
constexpr UINT kTrayContextMenu = WM_CONTEXTMENU;
constexpr UINT kTrayRightUp = WM_RBUTTONUP;
constexpr UINT kTrayLeftUp = WM_LBUTTONUP;
constexpr UINT kTrayLeftDouble = WM_LBUTTONDBLCLK;

base::Error windowError(const char* step) {
  return WebViewUnavailable(WebViewMissing::kHostWindow, std::string("the program window could not be made: ") + step);
}

LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);

}  // namespace

struct AppWindow::Host {
  AppWindow* owner = nullptr;
  const WindowOptions* o = nullptr;
  HWND hwnd = nullptr;
  UINT taskbar_created = 0;
  int min_width = 0;
  int min_height = 0;
  std::unique_ptr<WebViewRuntime> runtime;
  std::unique_ptr<WebViewControl> view;
  // The page cannot be in the window: showing opens it elsewhere.
  bool no_view = false;
  // When on_shutdown was last called.
  std::optional<std::chrono::steady_clock::time_point> shutdown_at;
  // on_session_end was called.
  bool session_ended = false;
  base::ThreadChecker window_thread;

  std::chrono::steady_clock::time_point Now() const { return o->now ? o->now() : std::chrono::steady_clock::now(); }

  // Shows the window, restoring it when minimised, in front; or, without a
  // control, the page elsewhere.
  void ShowPage() {
    KP_DCHECK_ON_THREAD(window_thread);
    if (no_view) {
      if (o->open_elsewhere) o->open_elsewhere();
      return;
    }
    ShowWindow(hwnd, SW_SHOW);
    if (IsIconic(hwnd)) ShowWindow(hwnd, SW_RESTORE);
    SetForegroundWindow(hwnd);
  }

  // The control cannot be had: the window hides for good and the page goes
  // elsewhere when it was meant to be seen.
  void NoView(const base::Error& why, bool no_runtime = false) {
    KP_DCHECK_ON_THREAD(window_thread);
    if (no_view) return;
    no_view = true;
    const bool was_shown = IsWindowVisible(hwnd) != 0;
    ShowWindow(hwnd, SW_HIDE);
    if (o->on_no_view) o->on_no_view(why, no_runtime);
    if (was_shown && o->open_elsewhere) o->open_elsewhere();
  }

  // A query or end of the session. The shutdown notice goes out for a
  // shutdown or restart only, once a minute (both messages of one shutdown
  // come within it); the end itself stops the run cleanly once, whatever
  // its kind, since the process is ended soon after the answer.
  void SessionEnding(UINT msg, WPARAM wparam, LPARAM lparam) {
    KP_DCHECK_ON_THREAD(window_thread);
    const bool ending = msg == WM_QUERYENDSESSION || (msg == WM_ENDSESSION && wparam != 0);
    if (!ending) return;
    if ((lparam & (kEndsLogoff | kEndsCloseApp)) == 0 && o->on_shutdown) {
      const auto now = Now();
      if (!shutdown_at || now - *shutdown_at > kShutdownGap) {
        shutdown_at = now;
        o->on_shutdown();
      }
    }
    if (msg == WM_ENDSESSION && !session_ended) {
      session_ended = true;
      if (o->on_session_end) o->on_session_end();
    }
  }

  LRESULT Handle(UINT msg, WPARAM wparam, LPARAM lparam) {
    KP_DCHECK_ON_THREAD(window_thread);
    if (msg == kTrayMessage) {
      switch (LOWORD(lparam)) {
        case kTrayContextMenu:
        case kTrayRightUp:
          TrayMenu(hwnd, o->menu);
          break;
        case kTrayLeftUp:
        case kTrayLeftDouble:
          ShowPage();
          break;
        default:
          break;
      }
      return 0;
    }
    if (taskbar_created != 0 && msg == taskbar_created) {
      // The shell started again and forgot every icon.
      TrayIcon(hwnd, TrayOp::kAdd);
      return DefWindowProcW(hwnd, msg, wparam, lparam);
    }
    switch (msg) {
      case WM_CLOSE:
        if (owner->quitting_.load()) break;
        // The close button only hides: the program goes on in the tray.
        ShowWindow(hwnd, SW_HIDE);
        return 0;
      case WM_COMMAND:
        if (lparam != 0) break;
        if (LOWORD(wparam) == kMenuOpen) {
          ShowPage();
          return 0;
        }
        if (LOWORD(wparam) == kMenuQuit) {
          owner->quitting_.store(true);
          PostMessageW(hwnd, WM_CLOSE, 0, 0);
          return 0;
        }
        break;
      case WM_QUERYENDSESSION:
      case WM_ENDSESSION:
        SessionEnding(msg, wparam, lparam);
        break;
      case WM_GETMINMAXINFO: {
        auto* mmi = reinterpret_cast<MINMAXINFO*>(lparam);
        mmi->ptMinTrackSize.x = min_width;
        mmi->ptMinTrackSize.y = min_height;
        return 0;
      }
      case WM_SIZE:
        if (view) view->Fit();
        break;
      case WM_SETFOCUS:
        if (view) view->Focus();
        break;
      case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
      case kMsgShow:
        ShowPage();
        return 0;
      case kMsgHide:
        ShowWindow(hwnd, SW_HIDE);
        return 0;
      case kMsgTitle: {
        std::wstring title;
        {
          std::lock_guard lock(owner->mu_);
          title = owner->title_;
        }
        SetWindowTextW(hwnd, title.c_str());
        return 0;
      }
      default:
        break;
    }
    return DefWindowProcW(hwnd, msg, wparam, lparam);
  }
};

namespace {

LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    auto* host = static_cast<AppWindow::Host*>(create->lpCreateParams);
    host->hwnd = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(host));
  }
  // Null for the messages before WM_NCCREATE (WM_GETMINMAXINFO comes first)
  // and after the window has let go of its host.
  auto* host = reinterpret_cast<AppWindow::Host*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (host == nullptr) return DefWindowProcW(hwnd, msg, wparam, lparam);
  return host->Handle(msg, wparam, lparam);
}

}  // namespace

int SystemDpi() {
  if (!GetDpiForSystem.Exists()) return USER_DEFAULT_SCREEN_DPI;
  const UINT dpi = GetDpiForSystem();
  return dpi >= USER_DEFAULT_SCREEN_DPI ? static_cast<int>(dpi) : USER_DEFAULT_SCREEN_DPI;
}

int ScaleToDpi(int size, int dpi) {
  return static_cast<int>(static_cast<long long>(size) * dpi / USER_DEFAULT_SCREEN_DPI);
}

base::Result<void> AppWindow::Run(const WindowOptions& o) {
  Host host;
  host.window_thread.Attach();
  host.owner = this;
  host.o = &o;
  bool hidden = o.hidden;
  {
    std::lock_guard lock(mu_);
    if (current_ != nullptr) return base::Fail(windowError("a window already runs"));
    hidden = hidden && !show_pending_;
    show_pending_ = false;
    title_ = o.title;
  }
  quitting_.store(false);

  auto runtime = WebViewRuntime::Find(o.loader_dir);
  const int dpi = SystemDpi();
  const int width = ScaleToDpi(o.width, dpi);
  const int height = ScaleToDpi(o.height, dpi);
  host.min_width = ScaleToDpi(o.min_width, dpi);
  host.min_height = ScaleToDpi(o.min_height, dpi);

  HINSTANCE module = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = windowProc;
  wc.hInstance = module;
  wc.hIcon = static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(1), IMAGE_ICON, 0, 0, LR_SHARED | LR_DEFAULTSIZE));
  wc.hIconSm = static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(1), IMAGE_ICON, 16, 16, LR_SHARED));
  wc.hCursor = static_cast<HCURSOR>(
      LoadImageW(nullptr, MAKEINTRESOURCEW(32512), IMAGE_CURSOR, 0, 0, LR_SHARED | LR_DEFAULTSIZE));
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = kClassName;
  if (RegisterClassExW(&wc) == 0) return base::Fail(windowError("class"));
  // Centred on the primary screen.
  const int x = std::max(0, (GetSystemMetrics(SM_CXSCREEN) - width) / 2);
  const int y = std::max(0, (GetSystemMetrics(SM_CYSCREEN) - height) / 2);
  HWND hwnd = CreateWindowExW(0, kClassName, o.title.c_str(), WS_OVERLAPPEDWINDOW, x, y, width, height, nullptr,
                              nullptr, module, &host);
  if (hwnd == nullptr) {
    UnregisterClassW(kClassName, module);
    return base::Fail(windowError("window"));
  }
  host.taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");
  TrayIcon(hwnd, TrayOp::kAdd);
  {
    std::lock_guard lock(mu_);
    current_ = hwnd;
  }

  // The control's answers come through this thread's message loop, in a
  // single-threaded apartment.
  bool ole = false;
  if (!runtime) {
    host.NoView(runtime.error(), true);
  } else {
    ole = OleInitialize(nullptr) >= 0;
    host.runtime = std::move(*runtime);
    auto view = WebViewControl::Start(*host.runtime, hwnd, o.data_dir, o.url, [&host](const base::Result<void>& r) {
      if (!r) host.NoView(r.error());
    });
    if (view) {
      host.view = std::move(*view);
    } else {
      host.NoView(view.error());
    }
  }
  // Without a control this opens the page elsewhere, and the hidden window
  // only hears the tray and the session.
  if (!hidden) host.ShowPage();

  ServeMessages();

  TrayIcon(hwnd, TrayOp::kDelete);
  {
    std::lock_guard lock(mu_);
    current_ = nullptr;
  }
  host.view.reset();
  host.runtime.reset();
  if (IsWindow(hwnd)) {
    // The loop ended some other way (a quit message from elsewhere): the
    // window goes without its host, whose end would ask for another quit.
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    DestroyWindow(hwnd);
  }
  UnregisterClassW(kClassName, module);
  if (ole) OleUninitialize();
  if (!host.session_ended && o.on_close) o.on_close();
  return {};
}

void AppWindow::Show() {
  std::lock_guard lock(mu_);
  if (current_ == nullptr) {
    show_pending_ = true;
    return;
  }
  PostMessageW(current_, kMsgShow, 0, 0);
}

void AppWindow::Hide() {
  std::lock_guard lock(mu_);
  if (current_ != nullptr) PostMessageW(current_, kMsgHide, 0, 0);
}

void AppWindow::SetTitle(const std::wstring& title) {
  std::lock_guard lock(mu_);
  title_ = title;
  if (current_ != nullptr) PostMessageW(current_, kMsgTitle, 0, 0);
}

void AppWindow::Close() {
  std::lock_guard lock(mu_);
  if (current_ == nullptr) return;
  // Set before the message, so that the window closes instead of hiding.
  quitting_.store(true);
  PostMessageW(current_, WM_CLOSE, 0, 0);
}

HWND AppWindow::Window() {
  std::lock_guard lock(mu_);
  return current_;
}

void MessageAlert(const std::wstring& title, const std::wstring& text) {
  MessageBoxW(nullptr, text.c_str(), title.c_str(), MB_OK | MB_ICONINFORMATION | MB_SETFOREGROUND);
}

bool MessageConfirm(const std::wstring& title, const std::wstring& text) {
  return MessageBoxW(nullptr, text.c_str(), title.c_str(),
                     MB_YESNO | MB_ICONQUESTION | MB_SETFOREGROUND | MB_DEFBUTTON2) == IDYES;
}

}  // namespace platform::win
