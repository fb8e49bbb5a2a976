#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "browser/fake_tools_linux.h"
#include "browser/window.h"
#include "fakes/eventually.h"
#include "fakes/scoped_env.h"
#include "i18n/i18n.h"
#include "platform/linux/fake_bus_linux.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing_browser::Eventually;
using testing_browser::FakeTools;

struct Opts {
  std::string url = "http://127.0.0.1:9/";
  int width = 1120, height = 740;
  bool hidden = false;
  std::string data_dir{};
  bool ephemeral = false;
  std::function<void()> on_shutdown{};
  operator browser::Options() const {
    browser::Options o;
    o.URL = url;
    o.Width = width;
    o.Height = height;
    o.Hidden = hidden;
    o.DataDir = data_dir;
    o.Ephemeral = ephemeral;
    o.OnShutdown = on_shutdown;
    return o;
  }
};

// Runs browser::Run on a thread of its own until Stop.
class Running {
 public:
  explicit Running(browser::Options o) {
    thread_ = std::thread([this, o] {
      static_cast<void>(browser::Run(o));
      ended_.store(true);
    });
  }
  ~Running() { Stop(); }
  void Stop() {
    if (!thread_.joinable()) return;
    // Run may not have recorded its state yet: close until it ends.
    while (!ended_.load()) {
      browser::Close();
      std::this_thread::sleep_for(1ms);
    }
    thread_.join();
  }
  bool Ended() const { return ended_.load(); }

 private:
  std::thread thread_;
  std::atomic<bool> ended_{false};
};

TEST(Window, OpensTheFirstBrowserInAppMode) {
  struct Case {
    const char* name;
    int width, height;
    std::string data_dir;
    std::string want;
  };
  const Case cases[] = {
      {"normal run", 1120, 740, "", "[--app=http://127.0.0.1:9/][--window-size=1120,740]"},
      {"no size", 0, 500, "", "[--app=http://127.0.0.1:9/][--window-size=1120,740]"},
      {"one-time run", 900, 600, "/tmp/once/webview",
       "[--app=http://127.0.0.1:9/][--window-size=900,600][--user-data-dir=/tmp/once/webview][--no-first-run]"
       "[--no-default-browser-check]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTools tools;
    // chromium comes before brave-browser in the order.
    tools.Add("brave-browser");
    tools.Add("chromium");
    {
      Running run(Opts{.width = c.width, .height = c.height, .data_dir = c.data_dir});
      ASSERT_TRUE(tools.WaitLines("chromium", 1));
    }
    EXPECT_EQ(tools.Lines("chromium"), std::vector<std::string>{c.want});
    EXPECT_TRUE(tools.Lines("brave-browser").empty());
  }
}

TEST(Window, AnEphemeralWindowsBrowserEndsWithTheRun) {
  struct Case {
    const char* what;
    bool ephemeral;
    bool ended_with_run;
  } cases[] = {
      {"one-time run: the browser ends, its profile written, before Run returns", true, true},
      {"ordinary run: the browser outlives the run", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeTools tools;
    tools.AddLasting("chromium");
    char tmpl[] = "/tmp/kp-profile-XXXXXX";
    const fs::path profile = fs::path(mkdtemp(tmpl)) / "webview";
    pid_t pid = 0;
    {
      Running run(Opts{.data_dir = profile.string(), .ephemeral = c.ephemeral});
      ASSERT_TRUE(Eventually([&] {
        std::ifstream in(profile / "pid");
        return static_cast<bool>(in >> pid) && pid > 0;
      }));
      run.Stop();
      EXPECT_EQ(fs::exists(profile / "ended"), c.ended_with_run);
      EXPECT_EQ(::kill(pid, 0) == 0, !c.ended_with_run);
    }
    if (!c.ended_with_run) {
      ::kill(-pid, SIGTERM);
      EXPECT_TRUE(Eventually([&] { return fs::exists(profile / "ended"); }));
    }
    std::error_code ec;
    fs::remove_all(profile.parent_path(), ec);
  }
}

TEST(Window, HiddenOpensOnlyWhenShownAndEachShowOpensAgain) {
  FakeTools tools;
  tools.Add("google-chrome");
  Running run(Opts{.hidden = true});
  // Show waits for nothing; one that comes before Run has recorded the
  // address is kept, and Run opens the window for it.
  browser::Show();
  ASSERT_TRUE(tools.WaitLines("google-chrome", 1));
  const size_t before = tools.Lines("google-chrome").size();
  browser::Show();
  ASSERT_TRUE(tools.WaitLines("google-chrome", before + 1));
  run.Stop();
  // The address outlives the run.
  browser::Show();
  EXPECT_TRUE(tools.WaitLines("google-chrome", before + 2));
}

TEST(Window, WithoutABrowserTheOpenersThenAnAlert) {
  {
    FakeTools tools;
    tools.Add("gio");
    Running run(Opts{});
    ASSERT_TRUE(tools.WaitLines("gio", 1));
    EXPECT_EQ(tools.Lines("gio"), std::vector<std::string>{"[open][http://127.0.0.1:9/]"});
  }
  FakeTools tools;
  tools.Add("zenity");
  Running run(Opts{});
  ASSERT_TRUE(tools.WaitLines("zenity", 1));
  EXPECT_EQ(tools.Lines("zenity")[0],
            "[--error][--no-wrap][--title=KestrelPass][--text=" +
                i18n::Tf("웹 브라우저를 열지 못했습니다. 이 주소를 브라우저로 여세요: %s", "http://127.0.0.1:9/") +
                "]");
}

// Chromium started by root ends at once, refusing to run without its
// sandbox: the window does not leave the user with nothing, but tries the
// next browser, then the openers, and shows the address when none worked.
TEST(Window, ABrowserThatEndsAtOnceMakesWayForTheNext) {
  const std::string notice =
      i18n::Tf("웹 브라우저를 열지 못했습니다. 이 주소를 브라우저로 여세요: %s", "http://127.0.0.1:9/");
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, int>> tools;
    std::string opened_by;            // the fake whose start is waited for
    std::vector<std::string> before;  // started once each, before it
    std::vector<std::string> not_started;
  };
  const Case cases[] = {
      {"the next browser",
       {{"chromium", 1}, {"brave-browser", 0}, {"xdg-open", 0}},
       "brave-browser",
       {"chromium"},
       {"xdg-open"}},
      {"the opener after the browsers",
       {{"chromium", 1}, {"brave-browser", 127}, {"xdg-open", 0}, {"gio", 0}},
       "xdg-open",
       {"chromium", "brave-browser"},
       {"gio"}},
      {"every way fails: the address in a dialog",
       {{"chromium", 1}, {"xdg-open", 4}, {"gio", 2}, {"sensible-browser", 1}, {"zenity", 0}},
       "zenity",
       {"chromium", "xdg-open", "gio", "sensible-browser"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeTools tools;
    for (const auto& [name, code] : c.tools) tools.Add(name, code);
    Running run(Opts{});
    ASSERT_TRUE(tools.WaitLines(c.opened_by, 1));
    for (const std::string& name : c.before) EXPECT_EQ(tools.Lines(name).size(), 1u) << name;
    for (const std::string& name : c.not_started) EXPECT_TRUE(tools.Lines(name).empty()) << name;
    if (c.opened_by == "zenity") {
      EXPECT_EQ(tools.Lines("zenity"),
                std::vector<std::string>{"[--error][--no-wrap][--title=KestrelPass][--text=" + notice + "]"});
    }
  }
}

TEST(Window, CloseEndsRunOnceAndEarlyClosesDoNothing) {
  FakeTools tools;   // nothing to open: a hidden window opens nothing anyway
  browser::Close();  // before any Run: nothing
  std::atomic<int> ended{0};
  std::thread t([&] {
    static_cast<void>(browser::Run(Opts{.hidden = true}));
    ended.fetch_add(1);
  });
  ASSERT_TRUE(Eventually([&] {
    browser::Close();
    return ended.load() == 1;
  }));
  browser::Close();
  t.join();
  EXPECT_EQ(ended.load(), 1);
}

TEST(Window, ShutdownWatchHearsOnlyTheLoginManager) {
  testing_bus::PrivateBus system(testing_bus::Kind::kSystem);
  ASSERT_TRUE(system.Ok());
  testing_bus::FakeService login(system.Address(), testing_bus::FakeService::What::kLogin);
  testing_bus::FakeService impostor(system.Address(), testing_bus::FakeService::What::kImpostor);
  ASSERT_TRUE(login.Ok() && impostor.Ok());
  FakeTools tools;
  std::atomic<int> notices{0};
  Running run(Opts{.hidden = true, .on_shutdown = [&] { notices.fetch_add(1); }});
  // The watch subscribes on its own task: announce until it hears one. Then
  // one more mark: signals from one sender arrive in order, so once the mark
  // is heard nothing earlier is still on its way.
  ASSERT_TRUE(Eventually([&] {
    login.EmitPrepareForShutdown(true);
    login.Sync();
    std::this_thread::sleep_for(20ms);
    return notices.load() > 0;
  }));
  int base = notices.load();
  login.EmitPrepareForShutdown(true);
  ASSERT_TRUE(Eventually([&] { return notices.load() > base; }));
  base = notices.load();

  impostor.EmitPrepareForShutdown(true);
  impostor.Sync();
  login.EmitPrepareForShutdown(false);
  login.EmitPrepareForShutdown(true, "/org/freedesktop/login1/other");
  login.EmitPrepareForShutdown(true);
  ASSERT_TRUE(Eventually([&] { return notices.load() > base; }));
  login.EmitPrepareForShutdown(true);
  ASSERT_TRUE(Eventually([&] { return notices.load() > base + 1; }));
  // Only the two real announcements were heard; the impostor's went first
  // and would have been heard before them.
  EXPECT_EQ(notices.load(), base + 2);
}

TEST(Dialogs, AlertFallsThroughToTheConsole) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, int>> tools;
    std::string zenity, kdialog, console;
  };
  const std::string zenity = "[--error][--no-wrap][--title=T][--text=body]";
  const std::string kdialog = "[--title][T][--error][body]";
  const Case cases[] = {
      {"zenity", {{"zenity", 0}, {"kdialog", 0}}, zenity, "", ""},
      {"zenity fails", {{"zenity", 1}, {"kdialog", 0}}, zenity, kdialog, ""},
      {"both fail", {{"zenity", 5}, {"kdialog", 1}}, zenity, kdialog, "T: body\n"},
      {"none", {}, "", "", "T: body\n"},
  };
  for (const Case& c : cases) {
    // The same dialogs either way; only a caller that has not printed the
    // text itself gets the console line.
    for (const bool printed : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (printed ? ", text already on the console" : ""));
      FakeTools tools;
      for (const auto& [name, code] : c.tools) tools.Add(name, code);
      std::ostringstream err;
      if (printed) {
        std::streambuf* was = std::cerr.rdbuf(err.rdbuf());
        browser::Alert("T", "body", browser::AlertFallback::kNone);
        std::cerr.rdbuf(was);
      } else {
        browser::Alert("T", "body", err);
      }
      EXPECT_EQ(tools.Lines("zenity"), c.zenity.empty() ? std::vector<std::string>{} : std::vector{c.zenity});
      EXPECT_EQ(tools.Lines("kdialog"), c.kdialog.empty() ? std::vector<std::string>{} : std::vector{c.kdialog});
      EXPECT_EQ(err.str(), printed ? "" : c.console);
    }
  }
}

TEST(Dialogs, ConfirmAsksTheFirstDialogFoundElseTheConsole) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, int>> tools;
    std::string typed;
    bool want;
    std::string printed;
  };
  const Case cases[] = {
      {"zenity yes", {{"zenity", 0}, {"kdialog", 1}}, "", true, ""},
      {"zenity no: kdialog is not asked", {{"zenity", 1}, {"kdialog", 0}}, "", false, ""},
      {"kdialog yes", {{"kdialog", 0}}, "", true, ""},
      {"typed Yes", {}, "Yes\n", true, "T\nbody\n[y/N] "},
      {"typed nothing", {}, "\n", false, "T\nbody\n[y/N] "},
      {"typed no", {}, "no\n", false, "T\nbody\n[y/N] "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTools tools;
    for (const auto& [name, code] : c.tools) tools.Add(name, code);
    std::istringstream in(c.typed);
    std::ostringstream out;
    EXPECT_EQ(browser::Confirm("T", "body", in, out), c.want);
    EXPECT_EQ(out.str(), c.printed);
  }
  FakeTools tools;
  tools.Add("zenity");
  std::istringstream in;
  std::ostringstream out;
  browser::Confirm("T", "body", in, out);
  EXPECT_EQ(tools.Lines("zenity"), std::vector<std::string>{"[--question][--no-wrap][--title=T][--text=body]"});
}

}  // namespace
