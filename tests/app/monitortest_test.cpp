// The monitor test with a scripted sequence of reports on a fake clock.
#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/diag.h"
#include "base/clock.h"
#include "base/format.h"
#include "harness.h"
#include "i18n/i18n.h"

namespace app {
namespace {

using namespace std::chrono_literals;

struct Outcome {
  base::Result<std::string> result = std::string();
  std::string transcript;  // the saved file
  std::string printed;     // everything on the console
  std::vector<std::string> calls;
};

// Runs the test to its end, one fake second per sleep. `script` gives the
// report of the n-th tick.
Outcome runTest(MonitorTestOptions o, std::function<std::vector<std::string>(int)> script) {
  testing::Output out;
  base::FakeClock clock;
  std::atomic<int> tick{0};
  o.Clock = &clock;
  o.Report = [&] { return script(tick++); };
  Outcome run;
  std::atomic<bool> done{false};
  std::thread t([&] {
    run.result = RunMonitorTest(o);
    done.store(true);
  });
  while (!done.load()) {
    if (clock.Sleepers() > 0) {
      clock.Advance(1s);
    } else {
      std::this_thread::sleep_for(1ms);  // polls for the run's next wait; no check rests on it
    }
  }
  t.join();
  run.printed = out.Text();
  if (run.result) {
    std::ifstream in(*run.result, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    run.transcript = ss.str();
  }
  return run;
}

std::string stamp(int64_t unix_nano, const char* format) {
  const std::time_t t = static_cast<std::time_t>(unix_nano / 1'000'000'000);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, format, &tm);
  return buf;
}

constexpr int64_t kStart = 1'700'000'000'000'000'000;

TEST(MonitorTest, FiveSecondsWithChangesSavesTheTranscript) {
  testing::TempDir dir;
  MonitorTestOptions o;
  o.Version = "2.0.1";
  o.PCName = "my/pc: one";
  o.OS = "linux";
  o.Seconds = 5;
  o.MonitorCount = 2;
  o.Details = [] { return std::vector<std::string>{"x11, amd64"}; };
  o.OutDir = dir.Path().string();
  Outcome run = runTest(o, [](int n) {
    if (n < 3) return std::vector<std::string>{"mon 1", "mon 2"};
    if (n < 5) return std::vector<std::string>{"mon 1"};
    return std::vector<std::string>{"mon 1", "mon 2 off"};
  });
  ASSERT_TRUE(run.result) << run.result.error().Text();
  const std::string name = i18n::Tf("KestrelPass-모니터검사-%s-%s.txt", "my_pc_one", stamp(kStart, "%m%d-%H%M"));
  EXPECT_EQ(*run.result, (dir.Path() / std::filesystem::u8path(name)).string());
  const auto perms = std::filesystem::status(*run.result).permissions();
  EXPECT_EQ(perms & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                std::filesystem::perms::group_read | std::filesystem::perms::others_read);

  auto at = [](int s) { return stamp(kStart + s * int64_t{1'000'000'000}, "%H:%M:%S"); };
  std::string want;
  for (const std::string& l : std::vector<std::string>{
           i18n::Tf("KestrelPass %s 모니터 입력 검사 — '%s' (%s), %s", "2.0.1", "my/pc: one", "Linux",
                    stamp(kStart, "%Y-%m-%d %H:%M:%S")),
           "",
           i18n::Tf("지금부터 %d초 동안 모니터 상태를 1초마다 기록합니다. 이 창은 그대로 두고 아래 순서대로 해 주세요.",
                    5),
           // The steps share out the five seconds.
           i18n::Tf("  1. %d초쯤 기다립니다.", 1),
           i18n::Tf("  2. 모니터 2대의 외부입력을 모두 %s(으)로 바꿉니다.", i18n::T("다른 컴퓨터(예: 아이맥)")),
           i18n::Tf("  3. %d초쯤 기다린 뒤, 모니터 1대만 이 컴퓨터 입력으로 다시 바꿉니다.", 2),
           i18n::Tf("  4. %d초쯤 뒤 나머지 모니터도 이 컴퓨터 입력으로 바꾸고, 끝날 때까지 기다립니다.", 1),
           "",
           std::string(i18n::T("모니터 정보:")),
           "  x11, amd64",
           "",
           i18n::Tf("[%s, %d초] 처음 상태:", at(0), 0),
           "  mon 1",
           "  mon 2",
           i18n::Tf("[%s, %d초] 바뀜:", at(3), 3),
           "  mon 1",
           i18n::Tf("[%s, %d초] 바뀜:", at(5), 5),
           "  mon 1",
           "  mon 2 off",
           "",
           std::string(i18n::T("검사를 마쳤습니다.")),
       }) {
    want += l + "\n";
  }
  EXPECT_EQ(run.transcript, want);
  // Nothing but the transcript was printed: no progress line in 5 s.
  EXPECT_EQ(run.printed, want);
}

// The steps name the monitors the computer has: a single monitor is never
// called "both", and more than two are not called two.
TEST(MonitorTest, TheStepsNameTheMonitorsThisComputerHas) {
  const std::string other(i18n::T("다른 컴퓨터(예: 아이맥)"));
  struct Case {
    int monitors;
    std::vector<std::string> steps;  // steps 2 to 4 of a minute's test
  };
  const Case cases[] = {
      {1,
       {i18n::Tf("  2. 모니터의 외부입력을 %s(으)로 바꿉니다.", other),
        i18n::Tf("  3. %d초쯤 기다린 뒤, 모니터를 이 컴퓨터 입력으로 다시 바꾸고, 끝날 때까지 기다립니다.", 20)}},
      {2,
       {i18n::Tf("  2. 모니터 2대의 외부입력을 모두 %s(으)로 바꿉니다.", other),
        i18n::Tf("  3. %d초쯤 기다린 뒤, 모니터 1대만 이 컴퓨터 입력으로 다시 바꿉니다.", 20),
        i18n::Tf("  4. %d초쯤 뒤 나머지 모니터도 이 컴퓨터 입력으로 바꾸고, 끝날 때까지 기다립니다.", 10)}},
      {3,
       {i18n::Tf("  2. 모든 모니터의 외부입력을 %s(으)로 바꿉니다.", other),
        i18n::Tf("  3. %d초쯤 기다린 뒤, 모니터 1대만 이 컴퓨터 입력으로 다시 바꿉니다.", 20),
        i18n::Tf("  4. %d초쯤 뒤 나머지 모니터들도 이 컴퓨터 입력으로 바꾸고, 끝날 때까지 기다립니다.", 10)}},
      // Unknown: no number is named.
      {0,
       {i18n::Tf("  2. 모든 모니터의 외부입력을 %s(으)로 바꿉니다.", other),
        i18n::Tf("  3. %d초쯤 기다린 뒤, 모니터 1대만 이 컴퓨터 입력으로 다시 바꿉니다.", 20),
        i18n::Tf("  4. %d초쯤 뒤 나머지 모니터들도 이 컴퓨터 입력으로 바꾸고, 끝날 때까지 기다립니다.", 10)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.monitors);
    testing::TempDir dir;
    MonitorTestOptions o;
    o.PCName = "pc";
    o.OS = "linux";
    o.Seconds = 60;
    o.MonitorCount = c.monitors;
    o.OutDir = dir.Path().string();
    Outcome run = runTest(o, [](int) { return std::vector<std::string>{"same"}; });
    ASSERT_TRUE(run.result) << run.result.error().Text();
    // The steps follow the first one, in order, and no other step follows.
    std::string want = i18n::Tf("  1. %d초쯤 기다립니다.", 10) + "\n";
    for (const std::string& s : c.steps) want += s + "\n";
    want += "\n";
    EXPECT_NE(run.transcript.find(want), std::string::npos) << run.transcript;
  }
}

TEST(MonitorTest, SixtySecondsPrintsProgressEveryTenNotInTheFile) {
  testing::TempDir dir;
  MonitorTestOptions o;
  o.PCName = "pc";
  o.OS = "darwin";
  o.Seconds = 60;
  o.MonitorCount = 2;
  o.OutDir = (dir.Path() / "no-such-folder").string();
  o.Home = dir.Path().string();
  Outcome run = runTest(o, [](int) { return std::vector<std::string>{"same"}; });
  ASSERT_TRUE(run.result) << run.result.error().Text();
  // No desktop folder: the home folder.
  EXPECT_EQ(std::filesystem::path(*run.result).parent_path(), dir.Path());
  for (int s : {10, 20, 30, 40, 50, 60}) {
    const std::string line = i18n::Tf("  … %d초 지남", s);
    EXPECT_NE(run.printed.find(line + "\n"), std::string::npos) << s;
    EXPECT_EQ(run.transcript.find(line), std::string::npos) << s;
  }
  EXPECT_EQ(run.printed.find(i18n::Tf("  … %d초 지남", 61)), std::string::npos);
  // The other computer of a Mac is a Windows PC; one state, never a change.
  EXPECT_NE(run.transcript.find(
                i18n::Tf("  2. 모니터 2대의 외부입력을 모두 %s(으)로 바꿉니다.", i18n::T("다른 컴퓨터(예: 윈도우)"))),
            std::string::npos);
  EXPECT_NE(run.transcript.find("(macOS)"), std::string::npos);
  // A minute's steps: 10, 20 and 10 seconds, then the rest until the end.
  for (const std::string& step :
       {i18n::Tf("  1. %d초쯤 기다립니다.", 10),
        i18n::Tf("  3. %d초쯤 기다린 뒤, 모니터 1대만 이 컴퓨터 입력으로 다시 바꿉니다.", 20),
        i18n::Tf("  4. %d초쯤 뒤 나머지 모니터도 이 컴퓨터 입력으로 바꾸고, 끝날 때까지 기다립니다.", 10)}) {
    EXPECT_NE(run.transcript.find(step + "\n"), std::string::npos) << step;
  }
  EXPECT_EQ(run.transcript.find("\n["), run.transcript.rfind("\n["));
  EXPECT_EQ(run.transcript.find("  same"), run.transcript.rfind("  same"));
}

TEST(MonitorTest, UnwritableFolderReturnsTheError) {
  testing::TempDir dir;
  MonitorTestOptions o;
  o.PCName = "pc";
  o.OS = "linux";
  o.Seconds = 5;
  o.OutDir = (dir.Path() / "missing").string();
  o.Home = (dir.Path() / "missing-too").string();
  Outcome run = runTest(o, [](int) { return std::vector<std::string>{}; });
  EXPECT_FALSE(run.result);
}

TEST(SafeFileName, RunsBecomeOneUnderscore) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"office-pc", "office-pc"},
      {"my pc", "my_pc"},
      {"a//b::c  d", "a_b_c_d"},
      {" /:pc: ", "pc"},
      {"///", "PC"},
      {"", "PC"},
      {"a*?\"<>|b", "a_b"},
      {"회사\\노트북", "회사_노트북"},
      {"__x__", "x"},
  };
  for (const auto& c : cases) EXPECT_EQ(SafeFileName(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace app
