#include "entry/run_gui.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "app/node.h"
#include "assets/icon.h"
#include "base/path_text.h"
#include "browser/window.h"
#include "entry/entry.h"
#include "entry/gui_system.h"
#include "entry/once.h"
#include "entry/shutdown.h"
#include "entry/version.h"
#include "i18n/i18n.h"
#include "install/install.h"
#include "term/term.h"

namespace entry {
namespace {

using namespace std::chrono_literals;

constexpr int kIconSize = 256;

// A one-shot event that can be waited for with a limit or until a stop.
class Event {
 public:
  void Fire() {
    {
      std::lock_guard lock(mu_);
      fired_ = true;
    }
    cv_.notify_all();
  }
  bool Fired() {
    std::lock_guard lock(mu_);
    return fired_;
  }
  // True when the event fired within `limit`.
  bool WaitFor(std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [this] { return fired_; });
  }
  // Until the event fires or `stop` is requested; true when it fired.
  bool Wait(std::stop_token stop) {
    std::unique_lock lock(mu_);
    return cv_.wait(lock, stop, [this] { return fired_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  bool fired_ = false;  // Guarded by mu_.
};

// What runGUI shares with the show operation, which the node starts on
// tasks of its own. Lock order: mu, then the node's UI lock.
struct Shared {
  std::mutex mu;
  bool browser = false;       // Guarded by mu. The interface runs in the browser.
  app::Node* node = nullptr;  // Guarded by mu. Set while the node lives.
};

// A fresh one-use address of the page; empty once the node is gone.
std::string launchAddress(Shared& s) {
  std::lock_guard lock(s.mu);
  return s.node == nullptr ? std::string() : s.node->Page().LaunchAddress();
}

// A launch address as the log may keep it: without its code.
std::string withoutCode(const std::string& url) { return url.substr(0, url.rfind('/') + 1) + "****"; }

void openInBrowser(Shared& s) {
  {
    std::lock_guard lock(s.mu);
    s.browser = true;
  }
  // The opener gets a one-use address, so the token stays out of every
  // command line. The console shows the same address, to type in by hand
  // when no browser opens it; once a browser has opened it, it opens
  // nothing more. The log file never holds the code.
  const std::string url = launchAddress(s);
  if (url.empty()) return;
  term::PlainMasked(i18n::Tf("창 화면 주소(한 번만 열 수 있음): %s", url),
                    i18n::Tf("창 화면 주소(한 번만 열 수 있음): %s", withoutCode(url)));
  openURL(url);
}

void show(Shared& s) {
  bool browser = false;
  {
    std::lock_guard lock(s.mu);
    browser = s.browser;
  }
  if (!browser) {
    browser::Show();
    return;
  }
  // A new browser tab or window each time: the user may have closed the
  // last one.
  if (const std::string url = launchAddress(s); !url.empty()) openURL(url);
}

void hide(Shared& s) {
  bool browser = false;
  {
    std::lock_guard lock(s.mu);
    browser = s.browser;
  }
  if (!browser) browser::Hide();
}

// Starts a staged update once the node has said goodbye; true when it did.
bool finishUpdate(app::Node& node) { return node.Updates().Finish(); }

// Blocks until `stop` is requested.
void awaitStop(std::stop_token stop) {
  Event never;
  never.Wait(std::move(stop));
}

// Shows the interface in the program window until the window layer ends;
// false when the window cannot be used (the browser takes over).
bool runWindow(const GuiInput& in, std::stop_token stop, const std::string& page, const std::shared_ptr<Shared>& shared,
               const std::shared_ptr<ShutdownSequence>& shutdown, app::Node* n) {
  auto window_ended = std::make_shared<Event>();
  std::jthread closer;
  try {
    closer = std::jthread([window_ended, stop] {
      if (window_ended->Wait(stop)) return;
      // Close does nothing until Run has begun, and the run may be cancelled
      // before that: ask again until Run has returned.
      do {
        browser::Close();
      } while (!window_ended->WaitFor(50ms));
    });
  } catch (const std::system_error& e) {
    // Without this task a cancellation could not end the window; the
    // browser's wait ends on the cancellation itself.
    term::Printf("⚠ 프로그램 창을 열 수 없어 웹 브라우저로 엽니다 (%v).", base::Error(e.what()));
    return false;
  }
  browser::Options w;
  w.URL = page;
  w.Address = [shared] { return launchAddress(*shared); };
  w.Title = "KestrelPass";
  // The program window's caption names the version; a browser window takes
  // the page's own title.
  w.Caption = "KestrelPass " + std::string(kVersion);
  w.Width = 1120;
  w.Height = 740;
  w.MinWidth = 880;
  w.MinHeight = 600;
  w.Icon = assets::IconPNG(kIconSize);
  w.Hidden = in.tray;
  if (!in.once_work.empty()) w.DataDir = base::UTF8(in.once_work / "webview");
  w.Ephemeral = !in.once_work.empty();
  w.OnClose = [shutdown] { shutdown->Run(); };
  w.OnShutdown = [n] { n->Power().ComputerEnding([] { return isPowerOff(); }); };
  w.OnFail = [shared](const base::Error&) { openInBrowser(*shared); };
  term::Debugf("window: opening the program window (hidden: %v)", w.Hidden);
  auto ran = browser::Run(w);
  window_ended->Fire();
  closer.join();
  if (ran) return true;
  term::Printf("⚠ 프로그램 창을 열 수 없어 웹 브라우저로 엽니다 (%v).", ran.error());
  return false;
}

}  // namespace

int runGUI(const GuiInput& in, app::settings::Options options) {
  std::stop_source run = in.run;
  auto shared = std::make_shared<Shared>();
  options.GUI = true;
  // The desktop was bound for window mode: it leaves the console title
  // alone and answers for the input permission.
  options.ShowWindow = [shared] { show(*shared); };
  // The node hides the program window once, when it joins computers that
  // were running before it; a page shown in the browser stays.
  options.HideWindow = [shared] { hide(*shared); };

  // Kept past the node: its virtual files are ended at the exit.
  const std::shared_ptr<desktop::Desktop> desk = options.Desk;
  auto started = app::Start(run.get_token(), std::move(options));
  if (!started) {
    term::Plain("✖ " + started.error().Text());
    browser::Alert("KestrelPass", started.error().Text(), browser::AlertFallback::kNone);
    return kExitFatal;
  }
  std::unique_ptr<app::Node> node = std::move(*started);
  app::Node* const n = node.get();
  // The node keeps the lines printed from now on in its activity list, which
  // the page shows.
  for (const std::string& line : in.notices) term::Printf("%s", line);

  auto page = n->Page().StartUI(run.get_token());
  if (!page) {
    browser::Alert("KestrelPass", i18n::Tf("창 화면을 준비하지 못했습니다: %v", page.error()));
    run.request_stop();
    return kExitFatal;
  }
  {
    std::lock_guard lock(shared->mu);
    shared->node = n;
  }

  // Node::Wait says goodbye to the peers once the run is cancelled.
  auto waited = std::make_shared<Event>();
  std::thread waiter;
  try {
    waiter = std::thread([n, waited, stop = run.get_token()] {
      static_cast<void>(n->Wait(stop));
      waited->Fire();
    });
  } catch (const std::system_error& e) {
    const std::string text = base::Error(e.what()).Text();
    term::Plain("✖ " + text);
    browser::Alert("KestrelPass", text, browser::AlertFallback::kNone);
    run.request_stop();
    return kExitFatal;
  }

  ShutdownSequence::Steps steps;
  steps.cancel = [run]() mutable { run.request_stop(); };
  steps.await_node = [waited, desk](std::chrono::milliseconds limit) {
    static_cast<void>(waited->WaitFor(limit));
    // Reads still waiting in the virtual files end with an error first, so
    // the exit never hangs on a file manager that is copying, and a
    // relaunched copy finds the folder free.
    if (desk) desk->Close();
  };
  steps.finish_update = [n] { return finishUpdate(*n); };
  steps.relaunch_path = [n] { return n->Install().RelaunchPath(); };
  steps.relaunch = [](const std::string& program) { return install::Relaunch(program); };
  steps.close_log = [] { term::Close(); };
  steps.clean_once = in.clean_once ? in.clean_once : [] { cleanOnce(); };
  auto shutdown = std::make_shared<ShutdownSequence>(std::move(steps));

  const bool window_ran = !in.browser && runWindow(in, run.get_token(), *page, shared, shutdown, n);
  if (!window_ran) {
    openInBrowser(*shared);
    awaitStop(run.get_token());
  }

  shutdown->Run();
  {
    std::lock_guard lock(shared->mu);
    shared->node = nullptr;
  }
  if (waited->Fired()) {
    waiter.join();
    node.reset();
  } else {
    // The farewell is stuck: leave the node and its waiting thread behind,
    // so that the program can still end; the system closes what they hold.
    // The thread is neither joined (that would wait for the farewell) nor
    // detached: it stays with the node it waits on, and ends with the process.
    struct LeftBehind {
      app::Node* node;
      std::thread waiter;
    };
    static auto* left_behind = new std::vector<LeftBehind>();
    left_behind->push_back(LeftBehind{node.release(), std::move(waiter)});
  }
  return kExitOK;
}

}  // namespace entry
