// The window-mode run of the real program, with a fake browser on PATH that
// notes how it was started, opens the address it was given with curl and
// notes what the page answered.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "entry/child.h"
#include "entry/program_home.h"
#include "fakes/files.h"

namespace main_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_files::ReadFile;

// Notes how it was started and what the page answered. With the file "quit"
// in HOME it then does what the page's quit button does.
const std::string kFakeBrowser = FakeBrowser(R"(echo "$*" >> "$HOME/opened.txt"
answer=$(curl -s -L -o /dev/null -w '%{http_code} %{url_effective}' "$url")
echo "$answer" >> "$HOME/fetched.txt"
if [ -e "$HOME/quit" ]; then
  page=${answer#* }
  token=${page##*t=}
  base=${page%%/\?*}
  curl -s -o /dev/null -X POST -H "X-Token: $token" -H 'Content-Type: application/json' -d '{}' "$base/api/quit"
fi
)");

size_t lineCount(const std::string& text) {
  size_t n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

class WindowMode : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ConfineNetwork()) GTEST_SKIP() << "needs a network namespace of its own";
    home_ = fs::temp_directory_path() / ("kp-window-" + std::to_string(getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home_);
    fs::create_directories(home_ / "bin");
    fs::create_directories(home_ / "tmp");
    InstallFakeBrowser(home_ / "bin", kFakeBrowser);
    port_ = FreePort();
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(home_, ec);
  }

  // A dry window-mode start; `display` set makes the program window
  // possible.
  // Without `config` the settings are where the run puts them (the one-time
  // work folder under -once).
  ChildSetup Setup(std::vector<std::string> flags, bool display = false, bool config = true) const {
    ChildSetup s;
    s.program = KP_PROGRAM;
    s.args = std::move(flags);
    s.args.insert(s.args.end(), {"-dry", "-port", std::to_string(port_)});
    if (config) s.args.insert(s.args.end(), {"-config", (home_ / "kestrelpass.json").string()});
    s.cwd = home_;
    s.env = HomeEnv(home_, (home_ / "bin").string() + ":/usr/bin:/bin");
    // No display server listens there: only the window layer's check reads it.
    if (display) s.env["DISPLAY"] = ":97";
    return s;
  }

  std::string Opened() const { return ReadFile(home_ / "opened.txt"); }
  std::string Fetched() const { return ReadFile(home_ / "fetched.txt"); }
  // Waits until the fake browser has opened `n` pages in all.
  bool AwaitFetched(Child& c, size_t n) {
    return c.Await([&](const std::string&) { return lineCount(Fetched()) >= n; }, 60s);
  }

  fs::path home_;
  int port_ = 0;
};

// Every page the fake browser opened came through a one-use launch address
// that led to the page.
void expectLaunched(const std::string& opened, const std::string& fetched, size_t n) {
  EXPECT_EQ(lineCount(opened), n) << opened;
  EXPECT_EQ(Count(opened, "/launch/"), n) << opened;
  // The token never stands in a command line.
  EXPECT_EQ(opened.find("t="), std::string::npos) << opened;
  const std::regex answered(R"(200 http://127\.0\.0\.1:\d+/\?t=[0-9a-f]{16})");
  EXPECT_EQ(std::distance(std::sregex_iterator(fetched.begin(), fetched.end(), answered), std::sregex_iterator()),
            static_cast<long>(n))
      << fetched;
}

TEST_F(WindowMode, BrowserShowsThePageAgainForASecondStartAndEndsOnASignal) {
  Child first(Setup({"-browser"}));
  ASSERT_TRUE(AwaitFetched(first, 1)) << first.Output();
  // The address as printed: the one-use address the browser was given, to
  // type in by hand when no browser opens; never the page's token.
  std::string origin, launch;
  {
    const std::string out = first.Output();
    static const std::regex kAddress(
        R"(창 화면 주소\(한 번만 열 수 있음\): (http://127\.0\.0\.1:\d+)(/launch/[0-9a-f]{32})\n)");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, kAddress)) << out;
    origin = m[1].str();
    launch = m[2].str();
    EXPECT_EQ(out.find("?t="), std::string::npos) << out;
  }
  EXPECT_EQ(Opened().rfind(origin + launch + "\n", 0), 0u) << Opened();
  // The browser used it: it opens nothing more.
  {
    httplib::Client page(origin);
    const auto again = page.Get(launch);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 403);
  }

  // A second start hands over: the first opens the page once more.
  const ChildResult second = RunChild(Setup({"-browser"}));
  EXPECT_EQ(second.code, 0) << second.output;
  EXPECT_EQ(second.output.find("KestrelPass 2.0.1"), std::string::npos) << second.output;
  ASSERT_TRUE(AwaitFetched(first, 2)) << first.Output();

  first.Signal(SIGTERM);
  EXPECT_EQ(first.Wait(), 0) << first.Output();
  EXPECT_EQ(Count(first.Output(), "KestrelPass를 종료합니다."), 1u) << first.Output();
  expectLaunched(Opened(), Fetched(), 2);
  // The log keeps the address without its code.
  const std::string log = ReadFile(home_ / "kestrelpass.log");
  EXPECT_NE(log.find("창 화면 주소(한 번만 열 수 있음): " + origin + "/launch/****\n"), std::string::npos) << log;
  EXPECT_EQ(log.find(launch), std::string::npos) << log;
}

// A second start beside a copy in console mode, in window mode or in
// console mode: the console copy has no window to bring forward, so the
// second start says where its page is and ends; nothing opens a browser, and
// the console copy's log gets nothing of it (no header of its own, after
// which the console copy's lines would stand).
TEST_F(WindowMode, ASecondStartBesideAConsoleCopySaysWhereItsPageIs) {
  ChildSetup console = Setup({"-console"});
  console.keep_input = true;
  Child first(console);
  ASSERT_TRUE(first.Await([&](const std::string&) { return Accepts(port_); }, 60s)) << first.Output();
  struct Case {
    const char* what;
    ChildSetup setup;
  };
  const Case cases[] = {
      {"a -browser start", Setup({"-browser"})},
      {"a desktop's start", Setup({}, true)},
      {"a -console start", Setup({"-console"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ChildResult second = RunChild(c.setup);
    EXPECT_EQ(second.code, 0) << second.output;
    const std::string settings = "http://127.0.0.1:" + std::to_string(port_) + "/settings";
    EXPECT_NE(second.output.find("KestrelPass가 이미 이 컴퓨터의 콘솔(글자 화면)에서 실행 중입니다."),
              std::string::npos)
        << second.output;
    EXPECT_NE(second.output.find("그 콘솔에 '설정'을 입력하거나 브라우저로 이 주소를 열면 볼 수 있습니다: " + settings),
              std::string::npos)
        << second.output;
    EXPECT_EQ(second.output.find("KestrelPass 2.0.1"), std::string::npos) << second.output;
    EXPECT_EQ(second.output.find("포트를 열 수 없습니다"), std::string::npos) << second.output;
    // The address it gives opens the console copy's settings page.
    httplib::Client page("127.0.0.1", port_);
    const auto form = page.Get("/settings");
    ASSERT_TRUE(form);
    EXPECT_EQ(form->status, 200);
  }
  EXPECT_TRUE(Opened().empty()) << Opened();
  first.Signal(SIGTERM);
  EXPECT_EQ(first.Wait(), 0) << first.Output();
  const std::string log = ReadFile(home_ / "kestrelpass.log");
  EXPECT_EQ(Count(log, "\n===== "), 1u) << log;
  EXPECT_EQ(log.find("KestrelPass가 이미"), std::string::npos) << log;
}

// A console start beside a copy in window mode brings that copy's page
// forward, as a second window-mode start does, and says so; it writes
// nothing into that copy's log.
TEST_F(WindowMode, AConsoleStartBesideAWindowCopyBringsItForward) {
  Child first(Setup({"-browser"}));
  ASSERT_TRUE(AwaitFetched(first, 1)) << first.Output();
  const ChildResult second = RunChild(Setup({"-console"}));
  EXPECT_EQ(second.code, 0) << second.output;
  EXPECT_NE(second.output.find("KestrelPass가 이미 이 컴퓨터에서 창으로 실행 중이라 그 창을 앞으로 가져왔습니다."),
            std::string::npos)
      << second.output;
  EXPECT_EQ(second.output.find("KestrelPass 2.0.1"), std::string::npos) << second.output;
  ASSERT_TRUE(AwaitFetched(first, 2)) << first.Output();
  first.Signal(SIGTERM);
  EXPECT_EQ(first.Wait(), 0) << first.Output();
  const std::string log = ReadFile(home_ / "kestrelpass.log");
  EXPECT_EQ(Count(log, "\n===== "), 1u) << log;
  EXPECT_EQ(log.find("KestrelPass가 이미"), std::string::npos) << log;
}

TEST_F(WindowMode, ThePagesQuitEndsTheRun) {
  std::ofstream(home_ / "quit") << "";
  Child c(Setup({"-browser"}));
  EXPECT_EQ(c.Wait(), 0) << c.Output();
  EXPECT_EQ(Count(c.Output(), "KestrelPass를 종료합니다."), 1u) << c.Output();
  expectLaunched(Opened(), Fetched(), 1);
}

TEST_F(WindowMode, TrayStartOpensNoWindowUntilASecondStartAsksForIt) {
  Child first(Setup({"-tray"}, true));
  // Once the window layer runs, a window opened at start would show.
  ASSERT_TRUE(first.Await(
      [&](const std::string&) {
        return ReadFile(home_ / "kestrelpass.log").find("window: opening the program window") != std::string::npos;
      },
      60s))
      << first.Output();
  const ChildResult second = RunChild(Setup({}, true));
  EXPECT_EQ(second.code, 0) << second.output;
  ASSERT_TRUE(AwaitFetched(first, 1)) << first.Output();
  first.Signal(SIGINT);
  EXPECT_EQ(first.Wait(), 0) << first.Output();
  EXPECT_EQ(Count(first.Output(), "KestrelPass를 종료합니다."), 1u) << first.Output();
  // The browser ran in app mode, once: for the hand-over, not at start.
  expectLaunched(Opened(), Fetched(), 1);
  EXPECT_EQ(Opened().rfind("--app=http://127.0.0.1:", 0), 0u) << Opened();
  // The window mode prints no address: the window has it.
  EXPECT_EQ(first.Output().find("창 화면 주소"), std::string::npos) << first.Output();
}

TEST_F(WindowMode, OneTimeRunGivesTheWindowAFolderInItsWorkFolder) {
  Child c(Setup({"-once"}, true, false));
  ASSERT_TRUE(AwaitFetched(c, 1)) << c.Output();
  fs::path work;
  {
    const std::string opened = Opened();
    static const std::regex kDataDir("--user-data-dir=(\\S+)/webview ");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(opened, m, kDataDir)) << opened;
    work = m[1].str();
  }
  EXPECT_EQ(work.parent_path(), home_ / "tmp") << work;
  EXPECT_TRUE(fs::exists(work / "kestrelpass.json")) << work;
  c.Signal(SIGHUP);
  EXPECT_EQ(c.Wait(), 0) << c.Output();
  // The work folder goes at the end of the run.
  EXPECT_FALSE(fs::exists(work)) << work;
  expectLaunched(Opened(), Fetched(), 1);
}

// Chromium started by root ends at once, refusing to run without its
// sandbox. The run does not leave the user with nothing: it tries the next
// way, the desktop's opener, and when every way fails it prints the address
// to open by hand, once.
TEST_F(WindowMode, ABrowserThatEndsAtOnceGivesWayToTheOpenerThenTheAddress) {
  // A fake that notes its arguments in <name>.txt and ends with exit code 1.
  const auto failing = [&](const std::string& name) {
    const fs::path file = home_ / "bin" / name;
    std::ofstream(file) << "#!/bin/sh\necho \"$*\" >> \"$HOME/" << name << ".txt\"\nexit 1\n";
    fs::permissions(file, fs::perms::owner_all);
  };
  const std::string notice = "웹 브라우저를 열지 못했습니다. 이 주소를 브라우저로 여세요: ";
  for (const bool opener_works : {true, false}) {
    SCOPED_TRACE(opener_works ? "the opener works" : "nothing works");
    fs::remove_all(home_ / "bin");
    fs::create_directories(home_ / "bin");
    for (const char* name : {"google-chrome", "gio", "sensible-browser"}) failing(name);
    if (opener_works) {
      const fs::path file = home_ / "bin" / "xdg-open";
      std::ofstream(file) << "#!/bin/sh\nPATH=/usr/bin:/bin\n" << kFakeBrowser.substr(kFakeBrowser.find('\n') + 1);
      fs::permissions(file, fs::perms::owner_all);
    } else {
      failing("xdg-open");
    }
    ChildSetup setup = Setup({}, true);
    // Only the fakes: no browser of this machine is ever started.
    setup.env["PATH"] = (home_ / "bin").string();
    Child c(setup);
    if (opener_works) {
      ASSERT_TRUE(AwaitFetched(c, 1)) << c.Output();
    } else {
      ASSERT_TRUE(c.AwaitOutput(notice, 60s)) << c.Output();
      // The address printed opens the page.
      static const std::regex kAddress(notice + R"((http://127\.0\.0\.1:\d+)(/launch/[0-9a-f]+))");
      std::smatch m;
      const std::string out = c.Output();
      ASSERT_TRUE(std::regex_search(out, m, kAddress)) << out;
      httplib::Client page(m[1].str());
      page.set_follow_location(true);
      const auto answer = page.Get(m[2].str());
      ASSERT_TRUE(answer);
      EXPECT_EQ(answer->status, 200);
    }
    c.Signal(SIGTERM);
    EXPECT_EQ(c.Wait(), 0) << c.Output();
    EXPECT_EQ(Count(c.Output(), notice), opener_works ? 0u : 1u) << c.Output();
    const std::string chrome = ReadFile(home_ / "google-chrome.txt");
    EXPECT_EQ(lineCount(chrome), 1u) << chrome;
    EXPECT_EQ(chrome.rfind("--app=http://127.0.0.1:", 0), 0u) << chrome;
    for (const char* name : {"xdg-open", "gio", "sensible-browser"}) {
      // The opener that works is the last way tried.
      const size_t want = opener_works ? 0 : 1;
      if (opener_works && std::string(name) == "xdg-open") continue;
      EXPECT_EQ(lineCount(ReadFile(home_ / (std::string(name) + ".txt"))), want) << name;
    }
    for (const char* name : {"google-chrome", "xdg-open", "gio", "sensible-browser", "opened", "fetched"}) {
      fs::remove(home_ / (std::string(name) + ".txt"));
    }
  }
}

TEST_F(WindowMode, WithoutADisplayOrBrowserFlagTheRunStaysInConsoleMode) {
  Child c(Setup({}));
  ASSERT_TRUE(c.Await([&](const std::string&) { return Accepts(port_); }, 60s)) << c.Output();
  c.Signal(SIGTERM);
  EXPECT_EQ(c.Wait(), 0) << c.Output();
  EXPECT_EQ(c.Output().find("창 화면 주소"), std::string::npos) << c.Output();
  EXPECT_TRUE(Opened().empty()) << Opened();
  EXPECT_EQ(ReadFile(home_ / "kestrelpass.log").find("window: opening"), std::string::npos);
}

TEST_F(WindowMode, ANodeThatCannotStartEndsWithAnError) {
  // The peer port is taken by something that is not this program.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port_));
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  const ChildResult r = RunChild(Setup({"-browser"}));
  ::close(fd);
  EXPECT_EQ(r.code, 1) << r.output;
  EXPECT_NE(r.output.find("✖ "), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("KestrelPass를 종료합니다."), std::string::npos) << r.output;
  EXPECT_TRUE(Opened().empty()) << Opened();
}

}  // namespace
}  // namespace main_test
