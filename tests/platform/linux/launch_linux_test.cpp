#include "platform/linux/launch_linux.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "fakes/scoped_env.h"
#include "i18n/i18n.h"
#include "platform/xvfb.h"
#include "term/capture.h"
#include "term/term.h"
#include "term/testing.h"

namespace {

using testing_env::ScopedEnv;
using testing_env::TempDir;
using testing_x11::WaitFor;

TEST(IsWebAddress, OnlyPlainHttpAndHttps) {
  struct Case {
    const char* url;
    bool want;
  };
  const Case cases[] = {
      {"http://127.0.0.1:41234/?t=abc", true},
      {"https://example.com/a?b=c#d", true},
      {"HTTPS://EXAMPLE.COM/", true},
      {"https://例え.jp/パス", true},
      {"", false},
      {"http:", false},
      {"http:/x", false},
      {"file:///etc/passwd", false},
      {"/home/user/evil.desktop", false},
      {"--help", false},
      {"-x https://example.com", false},
      {"javascript:alert(1)", false},
      {"ftp://example.com/", false},
      {"https://example.com/a b", false},
      {"https://example.com/\nsecond", false},
      {"https://example.com/\x1b[31m", false},
      {"https://example.com/\x7f", false},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::IsWebAddress(c.url), c.want) << c.url;
}

// Children of this process that ended and were never reaped.
int Zombies() {
  int count = 0;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return 0;
  while (dirent* e = readdir(proc)) {
    std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid ...: the name may hold spaces, so read after ")".
    const size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    char state = 0;
    long ppid = 0;
    rest >> state >> ppid;
    if (state == 'Z' && ppid == getpid()) ++count;
  }
  closedir(proc);
  return count;
}

class OpenURL : public ::testing::Test {
 protected:
  void SetUp() override { env_.Set("PATH", bin_.Str()).Set("KP_OUT", out_.Str()); }
  // An opener that writes its name and arguments, one a line, to a file
  // named after it.
  void Opener(const std::string& name) {
    bin_.Write(name,
               "#!/bin/sh\nprintf '%s\\n' \"" + name + "\" \"$@\" > \"$KP_OUT/" + name + ".tmp\"\n/bin/mv \"$KP_OUT/" +
                   name + ".tmp\" \"$KP_OUT/" + name + "\"\n",
               0755);
  }
  // What the opener `name` was called with; empty until it has run.
  std::string Got(const std::string& name) {
    std::ifstream in(out_.Path() / name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  TempDir bin_, out_;
  ScopedEnv env_;
};

TEST_F(OpenURL, TheFirstOpenerFoundIsStarted) {
  const std::string url = "http://127.0.0.1:5000/?t=0123456789abcdef";
  struct Case {
    const char* what;
    std::vector<std::string> present;
    std::string ran;
    std::string args;
  };
  const Case cases[] = {
      {"all three", {"xdg-open", "gio", "sensible-browser"}, "xdg-open", url + "\n"},
      {"gio and the browser", {"gio", "sensible-browser"}, "gio", "open\n" + url + "\n"},
      {"only the browser", {"sensible-browser"}, "sensible-browser", url + "\n"},
  };
  for (const Case& c : cases) {
    TempDir bin, out;
    env_.Set("PATH", bin.Str()).Set("KP_OUT", out.Str());
    for (const auto& name : c.present) {
      bin.Write(
          name,
          "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$KP_OUT/tmp\"\n/bin/mv \"$KP_OUT/tmp\" \"$KP_OUT/" + name + "\"\n",
          0755);
    }
    ASSERT_TRUE(platform::OpenURL(url)) << c.what;
    const auto file = out.Path() / c.ran;
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(file); })) << c.what;
    std::ifstream in(file);
    std::stringstream got;
    got << in.rdbuf();
    EXPECT_EQ(got.str(), c.args) << c.what;
    // Only the one that started ran.
    EXPECT_TRUE(WaitFor([&] { return Zombies() == 0; })) << c.what;
    size_t outputs = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(out.Path())) ++outputs;
    EXPECT_EQ(outputs, 1u) << c.what;
  }
}

TEST_F(OpenURL, AnOpenerThatCannotStartIsSkipped) {
  // Found on PATH, but not a program the system can run.
  bin_.Write("xdg-open", "this is not a program\n", 0755);
  Opener("gio");
  ASSERT_TRUE(platform::OpenURL("https://example.com/"));
  EXPECT_TRUE(WaitFor([&] { return Got("gio") == "gio\nopen\nhttps://example.com/\n"; }));
}

TEST_F(OpenURL, NothingStartsWithoutOpenersOrForOtherAddresses) {
  EXPECT_FALSE(platform::OpenURL("https://example.com/"));
  Opener("xdg-open");
  Opener("gio");
  Opener("sensible-browser");
  for (const char* url : {"file:///etc/passwd", "--version", "/tmp/x.desktop", ""}) {
    EXPECT_FALSE(platform::OpenURL(url)) << url;
  }
  // The reapers end with their children: every started opener is waited for.
  ASSERT_TRUE(platform::OpenURL("https://example.com/"));
  EXPECT_TRUE(WaitFor([&] { return !Got("xdg-open").empty(); }));
  EXPECT_TRUE(WaitFor([&] { return Zombies() == 0; }));
}

// The opener's own words go to the debug log, never to the console; the user
// reads the program's message when no browser opened.
class OpenURLOutput : public OpenURL {
 protected:
  void SetUp() override {
    OpenURL::SetUp();
    term::testing::Reset();
    term::SetOutput(&console_);
    term::Start(logs_.Path() / "kestrelpass.log");
  }
  void TearDown() override { term::testing::Reset(); }

  std::string Console() {
    term::Flush();
    return buf_.Text();
  }
  std::string Log() {
    term::Flush();
    std::ifstream in(logs_.Path() / "kestrelpass.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }
  // An opener that writes to both of its outputs and ends with `code`.
  void Talker(const std::string& name, int code) {
    bin_.Write(name,
               "#!/bin/sh\necho \"gio: $1: Operation not supported\" >&2\necho \"opener said $1\"\nexit " +
                   std::to_string(code) + "\n",
               0755);
  }

  const std::string url_ = "http://127.0.0.1:5000/?t=0123456789abcdef";
  const std::string no_browser_{i18n::T("웹 브라우저를 열지 못했습니다. 주소를 브라우저에 직접 입력하세요.")};
  ui_test::CaptureBuf buf_;
  std::ostream console_{&buf_};
  TempDir logs_;
};

TEST_F(OpenURLOutput, TheOpenersWordsGoToTheDebugLogOnly) {
  // An opener that succeeds and still talks: nothing for the user.
  Talker("xdg-open", 0);
  ASSERT_TRUE(platform::OpenURL(url_));
  ASSERT_TRUE(WaitFor([&] { return Count(Log(), "opener said") == 1 && Zombies() == 0; }));

  // One that fails: the program's own message, once.
  Talker("xdg-open", 4);
  ASSERT_TRUE(platform::OpenURL(url_));
  ASSERT_TRUE(WaitFor([&] { return Console().find(no_browser_) != std::string::npos; })) << Console();
  EXPECT_TRUE(WaitFor([&] { return Count(Log(), "opener said") == 2; }));

  // None at all: the same message.
  env_.Set("PATH", TempDir().Str());
  EXPECT_FALSE(platform::OpenURL(url_));

  const std::string console = Console(), log = Log();
  EXPECT_EQ(Count(console, no_browser_), 2u) << console;
  EXPECT_EQ(console.find("Operation not supported"), std::string::npos) << console;
  EXPECT_EQ(console.find("opener said"), std::string::npos) << console;
  EXPECT_EQ(Count(log, "[debug] openurl: xdg-open: gio: <address>: Operation not supported\n"), 2u) << log;
  EXPECT_EQ(Count(log, "[debug] openurl: xdg-open: opener said <address>\n"), 2u) << log;
  // The address carries the page's token, which the log never holds.
  EXPECT_EQ(log.find("0123456789abcdef"), std::string::npos) << log;
}

TEST(StartInBackground, FailsForAMissingProgram) {
  ScopedEnv env;
  TempDir empty;
  env.Set("PATH", empty.Str());
  EXPECT_FALSE(platform::StartInBackground({"kp-no-such-program"}));
  EXPECT_FALSE(platform::StartInBackground({}));
}

}  // namespace
