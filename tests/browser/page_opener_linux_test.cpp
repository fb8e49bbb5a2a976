#include "browser/page_opener_linux.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "browser/fake_tools_linux.h"

namespace {

namespace fs = std::filesystem;

using browser::OpenPage;
using browser::PageOpened;
using browser::PageRequest;
using testing_browser::Eventually;
using testing_browser::FakeTools;

// A fresh address for each program started, numbered from 1.
struct Addresses {
  std::atomic<int> given{0};
  std::function<std::string()> Fn() {
    return [this] { return "http://127.0.0.1:9/" + std::to_string(++given); };
  }
};

// OpenPage on a thread of its own, as the window runs it.
class Opening {
 public:
  Opening(PageRequest request, base::Clock& clock, std::stop_token stop = {}) {
    thread_ = std::thread([this, request = std::move(request), &clock, stop] {
      result_ = OpenPage(request, stop, clock);
      done_.store(true);
    });
  }
  ~Opening() {
    if (thread_.joinable()) thread_.join();
  }
  // Waits until OpenPage has returned; false when it never did.
  bool Finish() {
    if (!Eventually([&] { return done_.load(); })) return false;
    thread_.join();
    return true;
  }
  PageOpened& Result() { return result_; }

 private:
  PageOpened result_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// The programs that end soon after they start are each passed over for the
// next; one that ends with exit code 0 handed the page on and opened it. No
// case moves the clock: a failure is seen when the program ends, not when
// the grace period is over.
TEST(PageOpener, AProgramThatEndsInFailureMakesWayForTheNext) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, int>> exits;  // name, exit code (negative: killed by that signal)
    std::vector<std::string> started;                // with addresses 1, 2, ... in this order
    std::vector<std::string> not_started;
    PageOpened::How how;
  };
  const Case cases[] = {
      {"exit code 0 at once: handed to a running browser",
       {{"chromium", 0}, {"brave-browser", 0}, {"xdg-open", 0}},
       {"chromium"},
       {"brave-browser", "xdg-open"},
       PageOpened::How::kOpened},
      {"a failed browser, then the next",
       {{"chromium", 1}, {"brave-browser", 0}, {"xdg-open", 0}},
       {"chromium", "brave-browser"},
       {"xdg-open"},
       PageOpened::How::kOpened},
      {"a browser killed by a signal, then the opener",
       {{"google-chrome", -SIGABRT}, {"xdg-open", 0}, {"gio", 0}},
       {"google-chrome", "xdg-open"},
       {"gio"},
       PageOpened::How::kOpened},
      {"every browser and opener fails",
       {{"chromium", 1}, {"xdg-open", 4}, {"gio", 2}, {"sensible-browser", 1}},
       {"chromium", "xdg-open", "gio", "sensible-browser"},
       {},
       PageOpened::How::kFailed},
      {"nothing installed", {}, {}, {}, PageOpened::How::kFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeTools tools;
    for (const auto& [name, code] : c.exits) {
      if (code < 0) {
        tools.AddKilled(name, -code);
      } else {
        tools.Add(name, code);
      }
    }
    base::FakeClock clock;
    Addresses addresses;
    PageRequest request;
    request.address = addresses.Fn();
    request.width = 800;
    request.height = 600;
    Opening opening(request, clock);
    ASSERT_TRUE(opening.Finish());
    EXPECT_EQ(opening.Result().how, c.how);
    EXPECT_FALSE(opening.Result().kept);
    for (size_t i = 0; i < c.started.size(); ++i) {
      const std::string& name = c.started[i];
      const std::string address = "http://127.0.0.1:9/" + std::to_string(i + 1);
      const bool browser = name != "xdg-open" && name != "gio" && name != "sensible-browser";
      const std::string want = browser         ? "[--app=" + address + "][--window-size=800,600]"
                               : name == "gio" ? "[open][" + address + "]"
                                               : "[" + address + "]";
      EXPECT_EQ(tools.Lines(name), std::vector<std::string>{want}) << name;
    }
    for (const std::string& name : c.not_started) EXPECT_TRUE(tools.Lines(name).empty()) << name;
  }
}

// A browser still running when the grace period ends opened the page; so
// does the one being watched when the stop comes (the run is ending).
// Either way nothing more is started, and the browser is handed back when
// the caller keeps it.
TEST(PageOpener, ABrowserStillRunningOpenedThePage) {
  struct Case {
    const char* what;
    bool stop;  // the stop comes, rather than the end of the grace period
    bool keep;
    PageOpened::How how;
  };
  const Case cases[] = {
      {"the grace period ends, the browser kept", false, true, PageOpened::How::kOpened},
      {"the grace period ends, the browser left to run", false, false, PageOpened::How::kOpened},
      {"the stop comes first", true, true, PageOpened::How::kStopped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeTools tools;
    tools.AddLasting("chromium");
    tools.Add("xdg-open");
    char tmpl[] = "/tmp/kp-profile-XXXXXX";
    const fs::path profile = fs::path(mkdtemp(tmpl)) / "webview";
    base::FakeClock clock;
    Addresses addresses;
    std::stop_source stop;
    PageRequest request;
    request.address = addresses.Fn();
    request.data_dir = profile.string();
    request.keep = c.keep;
    Opening opening(request, clock, stop.get_token());
    pid_t pid = 0;
    ASSERT_TRUE(Eventually([&] {
      std::ifstream in(profile / "pid");
      return static_cast<bool>(in >> pid) && pid > 0;
    }));
    if (c.stop) {
      stop.request_stop();
    } else {
      clock.Advance(browser::kStartGrace);
    }
    ASSERT_TRUE(opening.Finish());
    EXPECT_EQ(opening.Result().how, c.how);
    EXPECT_TRUE(tools.Lines("xdg-open").empty());
    EXPECT_EQ(addresses.given.load(), 1);
    ASSERT_EQ(opening.Result().kept.has_value(), c.keep);
    // The browser still runs; end it with its session.
    EXPECT_EQ(::kill(pid, 0), 0);
    ::kill(-pid, SIGTERM);
    EXPECT_TRUE(Eventually([&] { return fs::exists(profile / "ended"); }));
    if (c.keep) opening.Result().kept->Wait();
    std::error_code ec;
    fs::remove_all(profile.parent_path(), ec);
  }
}

}  // namespace
