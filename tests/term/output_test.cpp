#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fakes/files.h"
#include "fakes/scoped_env.h"
#include "term/capture.h"
#include "term/term.h"
#include "term/testing.h"
#include "test_pipe.h"

namespace {

namespace fs = std::filesystem;
using testing_files::ReadFile;
using testing_files::WriteFile;
using ui_test::CaptureBuf;

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

const std::regex kStamped(R"(\d\d:\d\d:\d\d  (.*))");

class Output : public ::testing::Test {
 protected:
  void SetUp() override {
    term::testing::Reset();
    dir_ = testing_files::NewTempDir("kp-ui-");
    ASSERT_FALSE(dir_.empty());
    log_ = dir_ / "kestrelpass.log";
    term::SetOutput(&out_);
  }
  // Back to the state before Start, still writing to the capture.
  void Restart() {
    term::testing::Reset();
    term::SetOutput(&out_);
  }
  void TearDown() override {
    buf_.Release();
    term::testing::Reset();
    fs::remove_all(dir_);
  }

  CaptureBuf buf_;
  std::ostream out_{&buf_};
  fs::path dir_;
  fs::path log_;
};

TEST_F(Output, BeforeStartConsoleOnlyUnstamped) {
  term::Printf("early %d", 1);
  term::Debugf("early debug");
  EXPECT_EQ(buf_.Text(), "early 1\n");  // Written at once, no stamp, debug line dropped.

  term::Start(log_);
  term::Printf("late %s", "x");
  term::Flush();
  auto console = lines(buf_.Text());
  ASSERT_EQ(console.size(), 2u);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(console[1], m, kStamped)) << console[1];
  EXPECT_EQ(m[1], "late x");

  std::string log = ReadFile(log_);
  EXPECT_EQ(log.find("early"), std::string::npos);
  EXPECT_NE(log.find(console[1] + "\n"), std::string::npos);
}

TEST_F(Output, LineForms) {
  std::vector<std::string> tapped;
  std::thread::id tap_thread;
  term::SetTap([&](std::string_view text) {
    tapped.emplace_back(text);
    tap_thread = std::this_thread::get_id();
  });
  term::Start(log_);
  term::Printf("stamped %d", 7);
  term::Plain("plain");
  term::Debugf("debug %q", "d");
  term::Flush();

  auto console = lines(buf_.Text());
  ASSERT_EQ(console.size(), 2u) << buf_.Text();
  std::smatch m;
  ASSERT_TRUE(std::regex_match(console[0], m, kStamped));
  EXPECT_EQ(m[1], "stamped 7");
  EXPECT_EQ(console[1], "plain");

  auto log = lines(ReadFile(log_));
  ASSERT_EQ(log.size(), 5u);  // Empty line, header, three lines.
  EXPECT_EQ(log[2], console[0]);
  EXPECT_EQ(log[3], "plain");
  ASSERT_TRUE(std::regex_match(log[4], m, kStamped)) << log[4];
  EXPECT_EQ(m[1], "[debug] debug \"d\"");

  EXPECT_EQ(tapped, std::vector<std::string>{"stamped 7"});
  EXPECT_EQ(tap_thread, std::this_thread::get_id());
}

TEST_F(Output, PlainSplitsLines) {
  struct Case {
    const char* text;
    const char* console;
  };
  const Case cases[] = {
      {"a\n\nb\n", "a\n\nb\n"},  // One trailing newline removed, the rest are lines.
      {"", "\n"},                // An empty text is one empty line.
      {"one", "one\n"},
      {"x\n\n", "x\n\n"},
      {"\n", "\n"},
  };
  for (const Case& c : cases) {
    term::testing::Reset();
    CaptureBuf buf;
    std::ostream out(&buf);
    term::SetOutput(&out);
    term::Start({});
    term::Plain(c.text);
    term::Flush();
    EXPECT_EQ(buf.Text(), c.console) << "text " << testing::PrintToString(c.text);
    term::testing::Reset();
  }
}

TEST_F(Output, LogRotatesOnlyAboveOneMiB) {
  struct Case {
    size_t size;
    bool rotated;
  };
  const Case cases[] = {{0, false}, {1'048'575, false}, {1'048'576, false}, {1'048'577, true}, {2'000'000, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    Restart();
    fs::remove(log_);
    fs::path old = log_;
    old += ".old";
    WriteFile(old, "older old\n");
    std::string before(c.size, 'x');
    WriteFile(log_, before);

    term::Start(log_);
    term::Plain("after");
    term::Flush();
    std::string log = ReadFile(log_);
    if (c.rotated) {
      EXPECT_EQ(ReadFile(old), before);  // The older .old is replaced.
      EXPECT_TRUE(log.starts_with("\n===== ")) << log.substr(0, 40);
      EXPECT_LT(log.size(), 100u);
    } else {
      EXPECT_EQ(ReadFile(old), "older old\n");
      ASSERT_EQ(log.size() > c.size, true);
      EXPECT_EQ(log.substr(0, c.size), before);
      EXPECT_TRUE(log.substr(c.size).starts_with("\n===== "));
    }
    EXPECT_TRUE(log.ends_with("after\n"));
  }
}

TEST_F(Output, LogMovesAsideWhenItPassesItsLimitDuringARun) {
  fs::path old = log_;
  old += ".old";
  term::Start(log_);
  // 1.1 MB of lines in one run; flushed now and then so none is lost to a
  // full queue.
  const std::string line(999, 'y');
  for (int i = 0; i < 1100; ++i) {
    term::Plain(line);
    if (i % 100 == 99) term::Flush();
  }
  term::Plain("after");
  term::Flush();
  ASSERT_TRUE(fs::exists(old));
  const auto old_size = fs::file_size(old);
  EXPECT_GT(old_size, 1'048'576u);
  EXPECT_LE(old_size, 1'048'576u + 1000u);  // moved aside by the line that passed the limit
  const std::string log = ReadFile(log_);
  EXPECT_TRUE(log.starts_with("\n===== ")) << log.substr(0, 40);
  EXPECT_LT(log.size(), 200'000u);
  EXPECT_TRUE(log.ends_with("after\n"));
  // Every line is in one of the two files.
  const std::string both = ReadFile(old) + log;
  EXPECT_EQ(static_cast<size_t>(std::count(both.begin(), both.end(), '\n')), 1100u + 1u + 2u * 2u);
#ifndef _WIN32
  struct stat st {};
  ASSERT_EQ(::stat(log_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
}

TEST_F(Output, OverlongLinesAreCutAtACharacterBoundary) {
  term::Start(log_);
  std::string huge;
  for (int i = 0; i < 10000; ++i) huge += "가";  // three bytes each
  term::Printf("%s", huge);
  term::Flush();
  auto console = lines(buf_.Text());
  ASSERT_EQ(console.size(), 1u);
  // The stamp is matched alone: some regex engines take minutes over a
  // line this long.
  ASSERT_GT(console[0].size(), 10u);
  ASSERT_TRUE(std::regex_match(console[0].substr(0, 10), std::regex(R"(\d\d:\d\d:\d\d  )")));
  const std::string shown = console[0].substr(10);
  EXPECT_LT(shown.size(), 8200u);
  EXPECT_TRUE(shown.ends_with("가…")) << shown.substr(shown.size() - 10);
}

TEST_F(Output, NewLogHasHeaderAndMode0600) {
  term::Start(log_);
  term::Close();
  std::string log = ReadFile(log_);
  EXPECT_TRUE(std::regex_match(log, std::regex("\n===== \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d =====\n"))) << log;
#ifndef _WIN32
  // Windows files have no such mode: the user's profile keeps the log private.
  struct stat st;
  ASSERT_EQ(stat(log_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif

  // Each start adds one more empty line and header.
  Restart();
  term::Start(log_);
  term::Close();
  EXPECT_EQ(lines(ReadFile(log_)).size(), 4u);
}

TEST_F(Output, SecondStartKeepsFirstLog) {
  fs::path other = dir_ / "other.log";
  term::Start(log_);
  term::Start(other);
  term::Printf("line");
  term::Flush();
  EXPECT_NE(ReadFile(log_).find("line\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(other));
}

TEST_F(Output, LogThatCannotOpenLeavesConsole) {
  term::Start(dir_ / "missing" / "kestrelpass.log");
  term::Printf("still here");
  term::Flush();
  EXPECT_NE(buf_.Text().find("still here"), std::string::npos);
}

TEST_F(Output, FullQueueDropsWithoutBlockingPrinters) {
  term::Start(log_);
  buf_.Block();
  term::Plain("blocker");
  buf_.AwaitHeld();  // The task took "blocker" off the queue and is stuck.

  for (int i = 0; i < 2000; ++i) term::Plain(std::to_string(i));  // Must not block.

  buf_.Release();
  term::Flush();
  auto console = lines(buf_.Text());
  ASSERT_EQ(console.size(), 1u + 1024u);
  EXPECT_EQ(console[0], "blocker");
  EXPECT_EQ(console[1], "0");
  EXPECT_EQ(console[1024], "1023");
}

TEST_F(Output, FlushAndCloseGiveUpWhenOutputStalls) {
  using Clock = std::chrono::steady_clock;
  term::Start(log_);
  buf_.Block();
  term::Plain("blocker");
  buf_.AwaitHeld();

  // The marker fits in the queue but never gets written.
  auto t0 = Clock::now();
  term::Flush();
  EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(1900));

  // A full queue: the wait for room is bounded as well.
  for (int i = 0; i < 1100; ++i) term::Plain("fill");
  t0 = Clock::now();
  term::Flush();
  EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(1900));

  term::Close();  // Returns too, and closes the log.
  buf_.Release();
  term::Flush();  // Room again.
  term::Plain("after close");
  term::Flush();
  EXPECT_EQ(ReadFile(log_).find("after close"), std::string::npos);
  EXPECT_NE(buf_.Text().find("after close"), std::string::npos);
}

TEST_F(Output, FlushBeforeStartReturnsAtOnce) {
  buf_.Block();  // Nothing may try to write.
  term::Flush();
  term::Close();
}

TEST_F(Output, MaskedLinesKeepTheSecretOutOfTheLog) {
  std::vector<std::string> tapped;
  term::SetTap([&](std::string_view t) { tapped.emplace_back(t); });
  term::Start(log_);
  term::PlainMasked("name : pc\ncode : 4821\nend\n", "name : pc\ncode : ****\nend\n");
  term::PrintMasked("new code: 4821", "new code: ****");
  term::Flush();
  term::SetTap(nullptr);

  auto console = lines(buf_.Text());
  ASSERT_EQ(console.size(), 4u);
  EXPECT_EQ(console[1], "code : 4821");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(console[3], m, kStamped));
  EXPECT_EQ(m[1], "new code: 4821");
  EXPECT_EQ(tapped, std::vector<std::string>{"new code: 4821"});

  std::string log = ReadFile(log_);
  EXPECT_EQ(log.find("4821"), std::string::npos) << log;
  EXPECT_NE(log.find("code : ****\nend\n"), std::string::npos) << log;
  EXPECT_NE(log.find("new code: ****"), std::string::npos) << log;
}

TEST_F(Output, PromptStaysOutOfLog) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  term::SetInput(fds[0]);
  ASSERT_EQ(write(fds[1], "  my answer \n", 13), 13);
  term::Start(log_);
  term::Printf("before");
  EXPECT_EQ(term::Prompt("Question? "), "my answer");
  term::Printf("after");
  term::Flush();

  std::string console = buf_.Text();
  EXPECT_NE(console.find("before\nQuestion? "), std::string::npos) << console;
  std::string log = ReadFile(log_);
  EXPECT_EQ(log.find("Question"), std::string::npos);
  EXPECT_EQ(log.find("answer"), std::string::npos);
  EXPECT_NE(log.find("after"), std::string::npos);

  // At the end of the input Prompt returns at once with nothing.
  close(fds[1]);
  EXPECT_EQ(term::Prompt("Again? "), "");
  close(fds[0]);
}

TEST(CrashReport, GoesToLog) {
#ifdef _WIN32
  GTEST_SKIP() << "an abort on Windows ends the program without a fault to report";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The dying child runs this test again from the start; it finds the
  // parent's log path in its environment instead of making a folder.
  fs::path log;
  fs::path dir;
  testing_env::ScopedEnv env;
  if (const char* inherited = std::getenv("KP_UI_CRASH_LOG")) {
    log = inherited;
  } else {
    char tmpl[] = "/tmp/kp-ui-crash-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    log = dir / "kestrelpass.log";
    env.SetPath("KP_UI_CRASH_LOG", log);
  }
  term::testing::Reset();
  EXPECT_DEATH(
      {
        term::Start(log);
        std::abort();
      },
      "");
  std::string text = ReadFile(log);
  EXPECT_NE(text.find("\n[crash] fatal SIGABRT, backtrace:\n"), std::string::npos) << text;
  fs::remove_all(dir);
#endif
}

}  // namespace
