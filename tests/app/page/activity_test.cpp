#include "app/page/activity.h"

#include <gtest/gtest.h>

namespace app {
namespace {

TEST(ActivityOf, LevelsAndSkippedLines) {
  struct Case {
    std::string line;
    bool logged;
    std::string level, text;
  };
  const std::vector<Case> cases = {
      {"✔ 연결되었습니다", true, "ok", "연결되었습니다"},
      {"⚠  경고  ", true, "warn", "경고"},
      {"✖ 실패", true, "error", "실패"},
      {"💡 힌트", true, "hint", "힌트"},
      {"⬇ 받는 중", true, "info", "받는 중"},
      {"✔", false, "", ""},
      {"✔   ", false, "", ""},
      {"❓ 질문", false, "", ""},
      {"▶ 'a'에서 제어 중", false, "", ""},
      {"◀ 이 PC로 돌아옴", false, "", ""},
      {"[debug] x", false, "", ""},
      {"", false, "", ""},
      {"평범한 줄  ", true, "info", "평범한 줄"},
      {"   '%s'의 연결을 %d초 동안 차단합니다.", true, "info", "   '%s'의 연결을 %d초 동안 차단합니다."},
  };
  for (const auto& c : cases) {
    auto got = page::ActivityOf(c.line, false);
    ASSERT_EQ(got.has_value(), c.logged) << c.line;
    if (!got) continue;
    EXPECT_EQ(got->first, c.level) << c.line;
    EXPECT_EQ(got->second, c.text) << c.line;
  }
}

TEST(ComputerWord, OutsideQuotesOnly) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"이 PC 모니터: 1", "이 컴퓨터 모니터: 1"}, {"PC가 켜졌습니다", "컴퓨터가 켜졌습니다"},
      {"(PC) [PC]", "(컴퓨터) [컴퓨터]"},         {"'내 PC'의PC", "'내 PC'의PC"},  // right after a letter: stays
      {"'내 PC' 그 PC", "'내 PC' 그 컴퓨터"},     {"MyPC 2PC", "MyPC 2PC"},
      {"'열린 따옴표 PC", "'열린 따옴표 PC"},
  };
  for (const auto& c : cases) EXPECT_EQ(page::ComputerWord(c.in), c.out) << c.in;
  auto ko = page::ActivityOf("✔ 이 PC 모니터: %s", true);
  ASSERT_TRUE(ko);
  EXPECT_EQ(ko->second, "이 컴퓨터 모니터: %s");
  EXPECT_EQ(page::ActivityOf("✔ 이 PC 모니터: %s", false)->second, "이 PC 모니터: %s");
}

TEST(ActivityLog, ContinuationsAndTrimming) {
  page::ActivityLog log([] { return std::string("09:05"); });
  log.Add("info", "   먼저 온 이어지는 줄");  // nothing to continue: a normal entry
  log.Add("warn", "'a'에서 올바르지 않은 연결 코드를 입력했습니다.");
  log.Add("info", "   'a'의 연결을 48초 동안 차단합니다.");
  log.Add("warn", "버전이 달라 연결할 수 없습니다.");
  log.Add("info", "   → 'a'에서 연결 명령어를 다시 입력해 새 버전을 받으세요.");
  auto all = log.Since(0);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0], (page::Activity{1, "09:05", "info", "   먼저 온 이어지는 줄"}));
  EXPECT_EQ(all[1].Seq, 2);
  EXPECT_EQ(all[1].Text, "'a'에서 올바르지 않은 연결 코드를 입력했습니다. 'a'의 연결을 48초 동안 차단합니다.");
  EXPECT_EQ(all[2].Seq, 3);
  EXPECT_EQ(all[2].Level, "warn");
  EXPECT_EQ(all[2].Text, "버전이 달라 연결할 수 없습니다. 'a'에서 연결 명령어를 다시 입력해 새 버전을 받으세요.");
  EXPECT_EQ(log.Since(2).size(), 1u);
  EXPECT_TRUE(log.Since(3).empty());
}

// "Connected to 'laptop'" twice in one minute is one entry; again in a later
// minute, or after another notice, it is told again.
TEST(ActivityLog, ARepeatInTheSameMinuteIsOneEntry) {
  std::string now = "09:05";
  page::ActivityLog log([&] { return now; });
  log.Add("ok", "'laptop'와(과) 연결되었습니다.");
  log.Add("info", "   → 배치를 정하세요.");
  log.Add("ok", "'laptop'와(과) 연결되었습니다.");
  log.Add("info", "   → 배치를 정하세요.");
  log.Add("warn", "'laptop'와(과) 연결되었습니다.");
  auto all = log.Since(0);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0], (page::Activity{1, "09:05", "ok", "'laptop'와(과) 연결되었습니다. 배치를 정하세요."}));
  EXPECT_EQ(all[1].Level, "warn");
  log.Add("ok", "'laptop'와(과) 연결되었습니다.");
  now = "09:06";
  log.Add("ok", "'laptop'와(과) 연결되었습니다.");
  log.Add("ok", "'laptop'와(과) 연결되었습니다.");
  all = log.Since(0);
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[2], (page::Activity{3, "09:05", "ok", "'laptop'와(과) 연결되었습니다."}));
  EXPECT_EQ(all[3], (page::Activity{4, "09:06", "ok", "'laptop'와(과) 연결되었습니다."}));
}

// The same "Connected" with other notes between it (a place agreed, the
// clipboard's state) is still one entry in the minute; a lost link between
// them makes the second one news, and so does a new minute.
TEST(ActivityLog, ARepeatWithNotesBetweenIsOneEntry) {
  std::string now = "09:05";
  page::ActivityLog log([&] { return now; });
  const std::string linked = "'laptop'와(과) 연결되었습니다.";
  log.Add("ok", linked);
  log.Add("info", "'laptop'의 위치가 오른쪽(으)로 변경되었습니다.");
  log.Add("info", "'laptop'의 클립보드 공유가 켜졌습니다.");
  log.Add("ok", linked);
  log.Add("info", "'laptop'의 위치가 오른쪽(으)로 변경되었습니다.");
  auto all = log.Since(0);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].Text, linked);
  log.Add("error", "'laptop'와(과) 연결이 끊어졌습니다.");
  log.Add("ok", linked);
  log.Add("error", "'laptop'와(과) 연결이 끊어졌습니다.");
  all = log.Since(0);
  ASSERT_EQ(all.size(), 6u);
  EXPECT_EQ(all[4], (page::Activity{5, "09:05", "ok", linked}));
  EXPECT_EQ(all[5].Level, "error");
  now = "09:06";
  log.Add("info", "'laptop'의 클립보드 공유가 켜졌습니다.");
  EXPECT_EQ(log.Since(0).size(), 7u);
}

TEST(ActivityLog, CutsTo100AfterThe121st) {
  page::ActivityLog log([] { return std::string("10:00"); });
  for (int i = 1; i <= 120; ++i) log.Add("info", "줄 " + std::to_string(i));
  EXPECT_EQ(log.Since(0).size(), 120u);
  log.Add("info", "줄 121");
  auto all = log.Since(0);
  ASSERT_EQ(all.size(), 100u);
  EXPECT_EQ(all.front().Seq, 22);
  EXPECT_EQ(all.back().Seq, 121);
  EXPECT_TRUE(log.Since(121).empty());
  log.Add("info", "줄 122");
  EXPECT_EQ(log.Since(121).front().Seq, 122);
}

TEST(ActivityLog, RealClockTimeOfDay) {
  page::ActivityLog log;
  log.Add("ok", "x");
  const std::string t = log.Since(0).at(0).Time;
  ASSERT_EQ(t.size(), 5u);
  EXPECT_EQ(t[2], ':');
}

TEST(TrimSpace, UnicodeWhiteSpace) {
  EXPECT_EQ(page::TrimSpace("  a b \t\n"), "a b");
  EXPECT_EQ(page::TrimSpace("\u3000이름\u00a0"), "이름");
  EXPECT_EQ(page::TrimSpace("   "), "");
  EXPECT_EQ(page::TrimSpace(""), "");
}

}  // namespace
}  // namespace app
