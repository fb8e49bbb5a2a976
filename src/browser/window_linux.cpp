#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <system_error>
#include <thread>
#include <vector>

#include "base/reaper.h"
#include "browser/page_opener_linux.h"
#include "browser/window.h"
#include "i18n/i18n.h"
#include "platform/linux/dbus_linux.h"
#include "platform/linux/process_linux.h"

namespace browser {
namespace {

bool AlertDialog(const std::string& title, const std::string& text, std::stop_token stop);

// Tells the user that no window could be opened, with the address to open
// by hand: on standard error, and in a dialog, as a window-mode run may have
// no terminal at all and the line alone could go unseen. The dialog closes
// on `stop`: the run or the process is ending, and the address with it.
void NoWindow(const std::string& url, std::stop_token stop) {
  const std::string notice = i18n::Tf("웹 브라우저를 열지 못했습니다. 이 주소를 브라우저로 여세요: %s", url);
  std::cerr << notice << "\n";
  std::cerr.flush();
  static_cast<void>(AlertDialog("KestrelPass", notice, stop));
}

// The window's state, one per process.
struct State {
  std::mutex mu;
  std::condition_variable cv;
  // All guarded by mu.
  std::optional<std::string> url;
  // Show was called before Run recorded the address: Run opens the window
  // even when it starts hidden, so that the request is not lost.
  bool show_pending = false;
  Options options;
  bool running = false;
  bool closed = false;
  std::stop_source close;
  // The browsers of an ephemeral window: they write into the run's own
  // profile folder, so they end with the run, before that folder goes.
  std::vector<base::process::Child> own;
  // Stops the openings under way (OpenPage), each on a task of the
  // process's reaper, when Run ends; a fresh one for those after it.
  std::stop_source opening;
  // The openings under way, which Run waits for before it ends the kept
  // browsers: an opening hands its browser over when it ends.
  int openings = 0;
};

// Opens the page as `options` say; a browser kept for an ephemeral window
// goes into s.own. When nothing could open it, answers a fresh address for
// the user to open by hand (the last one may have been spent by a browser
// that then failed).
std::optional<std::string> OpenNow(State& s, const Options& options, std::stop_token stop) {
  PageRequest request;
  request.address = options.Address ? options.Address : [url = options.URL] { return url; };
  request.width = options.Width;
  request.height = options.Height;
  request.data_dir = options.DataDir;
  request.keep = options.Ephemeral;
  PageOpened opened = OpenPage(request, stop);
  if (opened.kept) {
    std::lock_guard lock(s.mu);
    s.own.push_back(std::move(*opened.kept));
  }
  if (opened.how != PageOpened::How::kFailed) return std::nullopt;
  std::string url = request.address();
  if (url.empty()) return std::nullopt;
  return url;
}

// Opens one window as `options` say, on a task of its own: a browser that
// ends at once is only known to have failed a moment after it started, and
// the run and the node that asked go on meanwhile.
void Open(State& s, const Options& options) {
  std::stop_token run_stop;
  {
    std::lock_guard lock(s.mu);
    run_stop = s.opening.get_token();
    ++s.openings;
  }
  // The opening is over once its browser is kept or let go; the notice that
  // may follow waits for the user, and Run's end does not wait for that.
  auto open = [&s, options](std::stop_token stop) {
    const std::optional<std::string> by_hand = OpenNow(s, options, stop);
    {
      std::lock_guard lock(s.mu);
      --s.openings;
    }
    s.cv.notify_all();
    if (by_hand) NoWindow(*by_hand, stop);
  };
  auto started = base::process::Reaper::Process().Go("window", [open, run_stop](std::stop_token stop) {
    // Either stop ends the watch: the run's end, or the process's.
    std::stop_source both;
    std::stop_callback on_run(run_stop, [&both] { both.request_stop(); });
    std::stop_callback on_exit(stop, [&both] { both.request_stop(); });
    open(both.get_token());
  });
  // No task: the caller waits, rather than the window not opening at all.
  if (!started) open(run_stop);
}

// Ends the kept browsers, each with its whole process group (a browser's
// helpers included), and waits until they are gone: asked first, so that
// they close their profile, then killed when they linger.
void EndOwn(State& s) {
  std::vector<base::process::Child> own;
  {
    std::lock_guard lock(s.mu);
    own.swap(s.own);
  }
  constexpr auto kGrace = std::chrono::seconds(5);
  for (auto& child : own) child.Terminate();
  const auto until = std::chrono::steady_clock::now() + kGrace;
  for (auto& child : own) {
    while (!child.TryWait() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (child.Pid() >= 0) {
      child.Kill();
      child.Wait();
    }
  }
}

State& TheState() {
  // Never destroyed: a watch task or a Show may still run at exit.
  static State* state = new State();
  return *state;
}

// Calls `on_shutdown` for every PrepareForShutdown(true) of the login
// manager until `stop`. Sent by anyone else, or from another object, the
// signal is ignored: on the system bus any client may emit one.
void WatchShutdown(std::stop_token stop, const std::function<void()>& on_shutdown) {
  auto conn = platform::dbus::Conn::Open(platform::dbus::BusKind::kSystem);
  if (!conn) return;
  auto owner = conn->NameOwner("org.freedesktop.login1");
  if (!owner) return;
  auto matched = conn->MatchSignal(owner->c_str(), "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                   "PrepareForShutdown", [&](sd_bus_message* m) {
                                     int start = 0;
                                     if (sd_bus_message_read_basic(m, 'b', &start) > 0 && start) on_shutdown();
                                   });
  if (!matched) return;
  // A lost bus ends the watch: no further notice can arrive on it.
  static_cast<void>(conn->ProcessUntil(stop));
}

// Runs a dialog program to its end: 0 when it ended with success, 1
// otherwise, nothing when it is not installed or did not start. A stop
// closes the dialog, which then counts as failed.
std::optional<int> Exit(const std::vector<std::string>& argv, std::stop_token stop = {}) {
  if (!platform::LookPath(argv[0])) return std::nullopt;
  platform::StartOptions options;
  options.output = platform::StartOptions::Output::kNull;
  auto child = platform::StartProcess(argv, options);
  if (!child) return std::nullopt;
  return child->Wait(stop, std::chrono::seconds(1)).Ok() && !stop.stop_requested() ? 0 : 1;
}

// The error notice in the first dialog program that shows it; false when
// none did. A stop closes it.
bool AlertDialog(const std::string& title, const std::string& text, std::stop_token stop) {
  if (Exit({"zenity", "--error", "--no-wrap", "--title=" + title, "--text=" + text}, stop) == 0) return true;
  if (stop.stop_requested()) return false;
  return Exit({"kdialog", "--title", title, "--error", text}, stop) == 0;
}

}  // namespace

bool Supported() {
  const char* x = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x != nullptr && *x != '\0') || (wayland != nullptr && *wayland != '\0');
}

base::Result<void> Run(const Options& options) {
  State& s = TheState();
  std::stop_token closed;
  bool open = false;
  {
    std::lock_guard lock(s.mu);
    s.url = options.URL;
    open = !options.Hidden || s.show_pending;
    s.show_pending = false;
    s.options = options;
    s.running = true;
    s.closed = false;
    s.close = std::stop_source();
    closed = s.close.get_token();
  }
  if (open) Open(s, options);
  std::jthread watch;
  if (options.OnShutdown) {
    try {
      watch = std::jthread(
          [closed, on_shutdown = options.OnShutdown](std::stop_token) { WatchShutdown(closed, on_shutdown); });
    } catch (const std::system_error&) {
      // Without a thread there is no shutdown notice; the window still runs.
    }
  }
  std::unique_lock lock(s.mu);
  s.cv.wait(lock, [&] { return s.closed; });
  s.running = false;
  // The openings under way stop watching and hand over their browsers; a
  // later Show opens with a stop of its own.
  s.opening.request_stop();
  s.cv.wait(lock, [&] { return s.openings == 0; });
  s.opening = std::stop_source();
  lock.unlock();
  // An ephemeral window's browser would go on showing a page that is gone
  // and writing its profile into a folder about to be removed.
  EndOwn(s);
  // The watch ends on the same close signal.
  return {};
}

void Show() {
  State& s = TheState();
  std::optional<std::string> url;
  Options options;
  {
    std::lock_guard lock(s.mu);
    url = s.url;
    options = s.options;
    if (!url) s.show_pending = true;
  }
  if (url) Open(s, options);
}

void Hide() {}

void Close() {
  State& s = TheState();
  {
    std::lock_guard lock(s.mu);
    if (!s.running || s.closed) return;
    s.closed = true;
    s.close.request_stop();
  }
  s.cv.notify_all();
}

void SetTitle(const std::string&) {}

void Alert(const std::string& title, const std::string& text) { Alert(title, text, std::cerr); }

void Alert(const std::string& title, const std::string& text, std::ostream& err) {
  if (AlertDialog(title, text, {})) return;
  err << title << ": " << text << "\n";
  err.flush();
}

void Alert(const std::string& title, const std::string& text, AlertFallback fallback) {
  if (fallback == AlertFallback::kConsole) {
    Alert(title, text);
    return;
  }
  static_cast<void>(AlertDialog(title, text, {}));
}

bool Confirm(const std::string& title, const std::string& text) { return Confirm(title, text, std::cin, std::cout); }

bool Confirm(const std::string& title, const std::string& text, std::istream& in, std::ostream& out) {
  if (platform::LookPath("zenity")) {
    return Exit({"zenity", "--question", "--no-wrap", "--title=" + title, "--text=" + text}) == 0;
  }
  if (platform::LookPath("kdialog")) return Exit({"kdialog", "--title", title, "--yesno", text}) == 0;
  out << title << "\n" << text << "\n[y/N] ";
  out.flush();
  std::string word;
  in >> word;
  return !word.empty() && (word[0] == 'y' || word[0] == 'Y');
}

}  // namespace browser
