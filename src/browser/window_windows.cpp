// The program window on Windows: the page in a window of its own hosting the
// WebView2 control, with the program's icon in the notification area, or,
// where WebView2 is not available, the page in the default web browser with
// the same tray icon and menu (platform/windows/window_windows.h). The dialogs
// are the system's message boxes.
#include "platform/windows/window_windows.h"

#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <istream>
#include <mutex>
#include <ostream>

#include "base/win_text.h"
#include "browser/window.h"
#include "i18n/i18n.h"
#include "platform/windows/services_windows.h"
#include "platform/windows/webview_windows.h"
#include "term/term.h"

namespace browser {

namespace {

std::wstring wide(const std::string& text) {
  if (auto w = base::win::Widen(text)) return *w;
  return L"?";
}

// The window's state, one per process. Never destroyed: a Show or Close may
// still come from another thread at exit.
struct State {
  platform::win::AppWindow window;
  std::mutex mu;
  std::string title;  // Guarded by mu. The title an empty caption leaves.
  // Guarded by mu. Why the page opens in the web browser, said when it first
  // opens there; empty once said.
  std::string elsewhere;
};

State& TheState() {
  static State* state = new State();
  return *state;
}

// Opens the page in the default web browser: through the entry's own road
// (which prints the address and hands the opener a one-use address) when
// there is one, else a one-use address from Address, else the address. The
// first time, the user hears why it is the browser.
void openInBrowser(const Options& o) {
  std::string why;
  {
    State& s = TheState();
    std::lock_guard lock(s.mu);
    why.swap(s.elsewhere);
  }
  if (!why.empty()) term::Printf("%s", why);
  if (o.OnFail) {
    o.OnFail(ErrUnavailable());
    return;
  }
  platform::OpenURL(o.Address ? o.Address() : o.URL);
}

// The details of a failure for the log: the error the user's cause wraps,
// when it wraps one.
const base::Error& details(const base::Error& err) { return err.Cause() != nullptr ? *err.Cause() : err; }

}  // namespace

bool Supported() { return true; }

base::Result<void> Run(const Options& options) {
  State& s = TheState();
  platform::win::WindowOptions w;
  w.url = wide(options.URL);
  w.title = wide(options.Caption.empty() ? options.Title : options.Caption);
  {
    std::lock_guard lock(s.mu);
    s.title = options.Title;
  }
  w.width = options.Width;
  w.height = options.Height;
  w.min_width = options.MinWidth;
  w.min_height = options.MinHeight;
  w.hidden = options.Hidden;
  const wchar_t* local = _wgetenv(L"LOCALAPPDATA");
  w.data_dir = platform::win::WebViewDataFolder(wide(options.DataDir), local != nullptr ? local : L"");
  w.loader_dir = platform::win::WebViewLoaderFolder();
  w.menu.open = wide(i18n::Tf("%s 열기", "KestrelPass"));
  w.menu.quit = wide(std::string(i18n::T("종료")));
  w.on_shutdown = options.OnShutdown;
  // The system ends the process soon after the session's end is answered:
  // the run stops cleanly in there (OnClose is the run's once-only stop).
  w.on_session_end = options.OnClose;
  w.on_close = options.OnClose;
  w.on_no_view = [](const base::Error& why, bool no_runtime) {
    term::Debugf("window: %v", details(why));
    // Without WebView2 on this computer the web browser is how the page is
    // shown here, at every start: that is said as information, not as a
    // fault. A control that failed where WebView2 is installed is one. The
    // text in brackets is the cause, as the WebView2 layer named it. It is
    // said when the page first opens in the browser: a hidden start (-tray)
    // opens nothing until asked.
    std::string text = no_runtime ? i18n::Tf("프로그램 창을 열 수 없어 웹 브라우저로 엽니다 (%v).", why)
                                  : i18n::Tf("⚠ 프로그램 창을 열 수 없어 웹 브라우저로 엽니다 (%v).", why);
    State& s = TheState();
    std::lock_guard lock(s.mu);
    s.elsewhere = std::move(text);
  };
  w.open_elsewhere = [options] { openInBrowser(options); };
  auto ran = s.window.Run(w);
  if (!ran) {
    term::Debugf("window: %v", details(ran.error()));
    return base::Fail(ErrUnavailableBecause(ran.error()));
  }
  return {};
}

void Show() { TheState().window.Show(); }

void Hide() { TheState().window.Hide(); }

void Close() { TheState().window.Close(); }

void SetTitle(const std::string& caption) {
  State& s = TheState();
  std::string title = caption;
  if (title.empty()) {
    std::lock_guard lock(s.mu);
    title = s.title.empty() ? std::string("KestrelPass") : s.title;
  }
  s.window.SetTitle(wide(title));
}

void Alert(const std::string& title, const std::string& text) { platform::win::MessageAlert(wide(title), wide(text)); }

void Alert(const std::string& title, const std::string& text, AlertFallback) { Alert(title, text); }

void Alert(const std::string& title, const std::string& text, std::ostream& err) {
  err << title << ": " << text << "\n";
  err.flush();
}

bool Confirm(const std::string& title, const std::string& text) {
  return platform::win::MessageConfirm(wide(title), wide(text));
}

bool Confirm(const std::string& title, const std::string& text, std::istream& in, std::ostream& out) {
  out << title << "\n" << text << "\n[y/N] ";
  out.flush();
  std::string word;
  in >> word;
  return !word.empty() && (word[0] == 'y' || word[0] == 'Y');
}

}  // namespace browser
