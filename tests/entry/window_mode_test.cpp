// The window-mode run of the real program, with a fake browser on PATH that
// notes how it was started, opens the address it was given with curl and
// notes what the page answered.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "entry/child.h"
#include "fakes/files.h"

namespace main_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_files::ReadFile;

// Started as a URL opener (the address alone) or as a browser in app mode
// (--app=address). With the file "quit" in HOME it then does what the page's
// quit button does.
constexpr const char* kFakeBrowser = R"(#!/bin/sh
url=
for a in "$@"; do
  case "$a" in
    --app=*) url="${a#--app=}" ;;
    http*) url="$a" ;;
  esac
done
echo "$*" >> "$HOME/opened.txt"
answer=$(curl -s -L -o /dev/null -w '%{http_code} %{url_effective}' "$url")
echo "$answer" >> "$HOME/fetched.txt"
if [ -e "$HOME/quit" ]; then
  page=${answer#* }
  token=${page##*t=}
  base=${page%%/\?*}
  curl -s -o /dev/null -X POST -H "X-Token: $token" -H 'Content-Type: application/json' -d '{}' "$base/api/quit"
fi
)";

size_t lineCount(const std::string& text) {
  size_t n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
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
    for (const char* name : {"xdg-open", "google-chrome"}) {
      const fs::path script = home_ / "bin" / name;
      std::ofstream(script) << kFakeBrowser;
      fs::permissions(script, fs::perms::owner_all);
    }
    port_ = FreePort();
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(home_, ec);
  }

  // A dry window-mode start; `display` set makes the program window
  // possible.
  ChildSetup Setup(std::vector<std::string> flags, bool display = false) const {
    ChildSetup s;
    s.program = KP_PROGRAM;
    s.args = std::move(flags);
    const std::vector<std::string> common{"-dry", "-config", (home_ / "kestrelpass.json").string(), "-port",
                                          std::to_string(port_)};
    s.args.insert(s.args.end(), common.begin(), common.end());
    s.cwd = home_;
    s.env = {
        {"HOME", home_.string()},
        {"XDG_CONFIG_HOME", (home_ / "config").string()},
        {"TMPDIR", (home_ / "tmp").string()},
        {"KESTRELPASS_LANG", "ko"},
        {"PATH", (home_ / "bin").string() + ":/usr/bin:/bin"},
    };
    // No display server listens there: only the window layer's check reads it.
    if (display) s.env["DISPLAY"] = ":97";
    for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
      if (const char* v = std::getenv(keep)) s.env[keep] = v;
    }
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
  EXPECT_EQ(count(opened, "/launch/"), n) << opened;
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
  const std::smatch printed = [&] {
    std::smatch m;
    const std::string& out = first.Output();
    static const std::regex kAddress(R"(창 화면 주소: (http://127\.0\.0\.1:\d+/)\?t=([0-9a-f]{16}))");
    std::regex_search(out, m, kAddress);
    return m;
  }();
  ASSERT_EQ(printed.size(), 3u) << first.Output();
  const std::string token = printed[2];

  // A second start hands over: the first opens the page once more.
  const ChildResult second = RunChild(Setup({"-browser"}));
  EXPECT_EQ(second.code, 0) << second.output;
  EXPECT_EQ(second.output.find("KestrelPass 2.0.1"), std::string::npos) << second.output;
  ASSERT_TRUE(AwaitFetched(first, 2)) << first.Output();

  first.Signal(SIGTERM);
  EXPECT_EQ(first.Wait(), 0) << first.Output();
  EXPECT_EQ(count(first.Output(), "KestrelPass를 종료합니다."), 1u) << first.Output();
  expectLaunched(Opened(), Fetched(), 2);
  // The log keeps the address without the token.
  const std::string log = ReadFile(home_ / "kestrelpass.log");
  EXPECT_NE(log.find("창 화면 주소: " + printed[1].str() + "\n"), std::string::npos) << log;
  EXPECT_EQ(log.find(token), std::string::npos) << log;
}

TEST_F(WindowMode, ThePagesQuitEndsTheRun) {
  std::ofstream(home_ / "quit") << "";
  Child c(Setup({"-browser"}));
  EXPECT_EQ(c.Wait(), 0) << c.Output();
  EXPECT_EQ(count(c.Output(), "KestrelPass를 종료합니다."), 1u) << c.Output();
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
  EXPECT_EQ(count(first.Output(), "KestrelPass를 종료합니다."), 1u) << first.Output();
  // The browser ran in app mode, once: for the hand-over, not at start.
  expectLaunched(Opened(), Fetched(), 1);
  EXPECT_EQ(Opened().rfind("--app=http://127.0.0.1:", 0), 0u) << Opened();
  // The window mode prints no address: the window has it.
  EXPECT_EQ(first.Output().find("창 화면 주소"), std::string::npos) << first.Output();
}

}  // namespace
}  // namespace main_test
