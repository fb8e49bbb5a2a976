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
#include "browser/window.h"
#include "i18n/i18n.h"
#include "platform/linux/dbus_linux.h"
#include "platform/linux/process_linux.h"

namespace browser {
namespace {

constexpr int kDefaultWidth = 1120;
constexpr int kDefaultHeight = 740;

constexpr const char* kBrowsers[] = {"google-chrome",    "google-chrome-stable", "chromium",
                                     "chromium-browser", "microsoft-edge",       "brave-browser"};

// Starts a program for the window: a session of its own, so that it is not
// ended with this program's terminal, and no standard streams, so that it
// never writes into the console. Only the start counts. A child that is
// asked for in `kept` is handed to the caller; else the browser outlives the
// run and the process's reaper waits for it, never holding up the exit.
bool StartDetached(const std::vector<std::string>& argv, std::optional<base::process::Child>* kept = nullptr) {
  platform::StartOptions options;
  options.new_session = true;
  options.output = platform::StartOptions::Output::kNull;
  auto child = platform::StartProcess(argv, options);
  if (!child) return false;
  if (kept != nullptr) {
    *kept = std::move(*child);
  } else {
    base::process::Reaper::Process().Adopt(std::move(*child));
  }
  return true;
}

// Opens the page in a browser's app mode. A browser started for an ephemeral
// window is given to `kept`, so that the run can end it with itself.
void OpenApp(const std::string& url, int width, int height, const std::string& data_dir,
             std::optional<base::process::Child>* kept) {
  if (width <= 0 || height <= 0) {
    width = kDefaultWidth;
    height = kDefaultHeight;
  }
  for (const char* browser : kBrowsers) {
    if (!platform::LookPath(browser)) continue;
    std::vector<std::string> argv{browser, "--app=" + url,
                                  "--window-size=" + std::to_string(width) + "," + std::to_string(height)};
    if (!data_dir.empty()) {
      argv.push_back("--user-data-dir=" + data_dir);
      argv.push_back("--no-first-run");
      argv.push_back("--no-default-browser-check");
    }
    if (StartDetached(argv, kept)) return;
  }
  const std::vector<std::vector<std::string>> openers{
      {"xdg-open", url}, {"gio", "open", url}, {"sensible-browser", url}};
  for (const auto& argv : openers) {
    if (platform::LookPath(argv[0]) && StartDetached(argv)) return;
  }
  const std::string notice = i18n::Tf("웹 브라우저를 열지 못했습니다. 이 주소를 브라우저로 여세요: %s", url);
  std::cerr << notice << "\n";
  // A window-mode run may have no terminal at all: the line alone could go
  // unseen, and the user would be left without a window.
  Alert("KestrelPass", notice);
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
};

// Opens one window as `options` say, keeping the browser when the window is
// ephemeral.
void Open(State& s, const Options& options) {
  std::optional<base::process::Child> kept;
  const std::string url = options.Address ? options.Address() : options.URL;
  OpenApp(url, options.Width, options.Height, options.DataDir, options.Ephemeral ? &kept : nullptr);
  if (!kept) return;
  std::lock_guard lock(s.mu);
  s.own.push_back(std::move(*kept));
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

std::optional<int> Exit(const std::vector<std::string>& argv) {
  if (!platform::LookPath(argv[0])) return std::nullopt;
  platform::RunOptions options;
  options.capture_output = false;
  auto result = platform::RunProcess(argv, options);
  if (!result) return std::nullopt;
  return result->Ok() ? 0 : 1;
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
  if (Exit({"zenity", "--error", "--no-wrap", "--title=" + title, "--text=" + text}) == 0) return;
  if (Exit({"kdialog", "--title", title, "--error", text}) == 0) return;
  err << title << ": " << text << "\n";
  err.flush();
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
