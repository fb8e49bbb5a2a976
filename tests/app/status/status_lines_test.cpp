// The status texts and lines: the monitor list, the layout picture, the
// link-start block and the placing command as pure texts, and the console
// title on a real node.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "app/harness.h"
#include "app/node.h"
#include "app/status/status_texts.h"
#include "i18n/i18n.h"

namespace app::status {
namespace {

core::RemoteInfo remoteRow(std::string name, geom::Side side, bool undecided = false) {
  core::RemoteInfo r;
  r.name = std::move(name);
  r.side = side;
  r.auto_side = undecided;
  return r;
}

TEST(DesktopText, CountAndSizesInListOrder) {
  EXPECT_EQ(DesktopText({}), i18n::T("정보 없음"));
  const geom::Desktop two{geom::Rect{0, 0, 1920, 1080}, geom::Rect{1920, 0, 2560, 1440}};
  EXPECT_EQ(DesktopText(two), i18n::Tf("%d대 (%s)", 2, "1920×1080, 2560×1440"));
}

TEST(DisplayWidth, WideEastAsianCharactersCountTwo) {
  struct Case {
    std::string text;
    size_t cols;
  } cases[] = {
      {"", 0},  {"abc", 3}, {"가나", 4},         {"PC가 <== ", 9}, {"\u1100", 2}, {"\u115f\u1160", 3},
      {"ｶ", 1}, {"Ａ", 2},  {"\uffe6\uffe7", 3}, {"漢字", 4},      {"é", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(DisplayWidth(c.text), c.cols) << c.text;
}

TEST(LayoutPicture, SketchWidthFollowsTheDesktopWithinBounds) {
  struct Case {
    int32_t width;
    int cols;
  } cases[] = {{3840, 42}, {1280, 18}, {7680, 46}, {1920, 22}, {100, 18}};
  for (const auto& c : cases) {
    const geom::Desktop desk{geom::Rect{0, 0, c.width, 1080}};
    std::vector<std::string> want{
        i18n::Tf("이 PC의 모니터 배치 (%s 기준, * = 주 모니터)", i18n::T("Linux 디스플레이 설정"))};
    for (const auto& l : desk.Sketch(c.cols, 8)) want.push_back(l);
    EXPECT_EQ(LayoutPictureOf(desk, {}, "linux"), want) << c.width;
  }
  EXPECT_TRUE(LayoutPictureOf({}, {remoteRow("a", geom::Left)}, "linux").empty());
}

TEST(LayoutPicture, NamesTheDisplaySettingsOfThisSystem) {
  const geom::Desktop desk{geom::Rect{0, 0, 1920, 1080}};
  struct Case {
    const char* os;
    std::string_view where;
  } cases[] = {
      {"windows", i18n::T("Windows 디스플레이 설정")},
      {"darwin", i18n::T("macOS 디스플레이 설정")},
      {"linux", i18n::T("Linux 디스플레이 설정")},
      {"unknown", i18n::T("디스플레이 설정")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LayoutPictureOf(desk, {}, c.os).at(0), i18n::Tf("이 PC의 모니터 배치 (%s 기준, * = 주 모니터)", c.where))
        << c.os;
  }
}

TEST(LayoutPicture, PeersAroundTheSketchWithKoreanWidths) {
  const geom::Desktop desk{geom::Rect{0, 0, 1920, 1080}, geom::Rect{1920, 0, 1920, 1080}};
  const std::vector<core::RemoteInfo> rows{
      remoteRow("가나", geom::Left), remoteRow("PC", geom::Left),     remoteRow("오른\x1b[2J", geom::Right),
      remoteRow("위", geom::Top),    remoteRow("아래", geom::Bottom), remoteRow("미정", geom::Right, true),
      remoteRow("x", geom::None),
  };
  const auto sketch = desk.Sketch(42, 8);
  ASSERT_GE(sketch.size(), 3u);
  const std::string left = "가나, PC <== ";
  const std::string indent(13, ' ');  // 2 + 2 for each syllable, 1 for the rest
  std::vector<std::string> want{
      i18n::Tf("이 PC의 모니터 배치 (%s 기준, * = 주 모니터)", i18n::T("Linux 디스플레이 설정"))};
  want.push_back(indent + "  ^ 위");
  for (size_t i = 0; i < sketch.size(); ++i) {
    want.push_back(i == sketch.size() / 2 ? left + sketch[i] + " ==> 오른[2J" : indent + sketch[i]);
  }
  want.push_back(indent + "  v 아래");
  want.push_back(
      i18n::Tf("위치를 정하지 않은 PC: %s → 그 PC가 놓인 쪽 화면 끝으로 1초쯤 계속 밀면 정해집니다", "미정"));
  EXPECT_EQ(LayoutPictureOf(desk, rows, "linux"), want);
}

TEST(ConnectedText, FirstApplicableAdviceLine) {
  const geom::Desktop good{geom::Rect{0, 0, 1920, 1080}};
  const geom::Desktop bad{geom::Rect{0, 0, 0, 1080}};
  struct Case {
    const char* what;
    geom::Desktop desk;
    bool accepts;
    bool undecided;
    std::string want;
  } cases[] = {
      {"no size", bad, false, true,
       std::string(
           i18n::T("     ⚠ 상대 화면 크기 정보가 올바르지 않아 넘어갈 수 없습니다. 양쪽을 다시 실행해 보세요.\n"))},
      {"no control", good, false, true, i18n::Tf("     ⚠ '%s'에서 제어를 허용하지 않습니다.\n", "mac")},
      {"undecided", good, true, true,
       i18n::Tf("       직접 정하기: 여기에 '%s'처럼 입력 (왼쪽·오른쪽·위·아래)\n", "CMD")},
      {"placed", good, true, false,
       i18n::Tf("     ▶ %s으로 마우스를 밀면 '%s'(으)로 넘어갑니다.\n", geom::Place{geom::Right}.Edge(), "mac")},
  };
  for (const auto& c : cases) {
    ConnectedInfo info;
    info.name = "mac\n";
    info.os_name = "macOS 14";
    info.desk = c.desk;
    info.accepts = c.accepts;
    info.place = geom::Place{geom::Right};
    info.undecided = c.undecided;
    info.picture = {"PIC"};
    info.side_cmd = "CMD";
    const std::string text = ConnectedText(info);
    EXPECT_NE(text.find(c.want), std::string::npos) << c.what << "\n" << text;
    EXPECT_NE(text.find("     PIC\n"), std::string::npos) << c.what;
    EXPECT_NE(text.find(i18n::Tf("  ✔ 연결 완료: '%s' (%s)\n", "mac", "macOS 14")), std::string::npos) << c.what;
    // Opens and closes with the rule; no line end after the last.
    std::string rule;
    for (int i = 0; i < 62; ++i) rule += "━";
    EXPECT_EQ(text.rfind(rule + "\n", 0), 0u) << c.what;
    EXPECT_TRUE(text.ends_with("\n" + rule)) << c.what;
  }
}

TEST(SideCmd, TheExampleNeverNamesTheSideThePeerIsOn) {
  struct Case {
    geom::Side current;
    std::string_view ko, en;
  } cases[] = {
      {geom::None, "왼쪽", "left"}, {geom::Left, "오른쪽", "right"}, {geom::Right, "왼쪽", "left"},
      {geom::Top, "왼쪽", "left"},  {geom::Bottom, "왼쪽", "left"},
  };
  const bool korean = i18n::Current().Code() == "ko";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.current.String());
    EXPECT_EQ(ExampleSideWord(c.current), korean ? c.ko : c.en);
    // The console reads the example as a side.
    const geom::ParsedSide parsed = geom::ParseSide(ExampleSideWord(c.current));
    EXPECT_TRUE(parsed.ok);
    EXPECT_NE(parsed.side, c.current);
  }
}

TEST(SideCmd, NamesThePeerOnlyWithSeveralLinks) {
  EXPECT_EQ(SideCmdText(1, "mac", "left"), i18n::Tf("배치 %s", "left"));
  EXPECT_EQ(SideCmdText(0, "mac", "left"), i18n::Tf("배치 %s", "left"));
  EXPECT_EQ(SideCmdText(2, "mac", "왼쪽"), i18n::Tf("배치 %s %s", "mac", "왼쪽"));
}

// ---- On a node: the console title.

TEST(StatusLines, ConsoleTitleListsLinkedNamesInByteOrder) {
  std::mutex mu;
  std::vector<std::string> titles;
  auto title = [&](settings::Options& o) {
    testing::Fake(o).set_title = [&](const std::string& t) {
      std::lock_guard lock(mu);
      titles.push_back(t);
    };
  };
  auto last = [&] {
    std::lock_guard lock(mu);
    return titles.empty() ? std::string() : titles.back();
  };
  testing::TestNode a("a", "id-a"), b("b", "id-b");
  testing::TestNode c("c", "id-c", title);
  ASSERT_TRUE(c.node) << c.error;
  EXPECT_EQ(last(), i18n::Tf("KestrelPass — 연결 대기 중 (연결 코드 %s)", "1234"));
  c.Dial(b);
  c.Dial(a);
  ASSERT_TRUE(testing::Linked(c, a));
  ASSERT_TRUE(testing::Linked(c, b));
  c.node->Status().UpdateTitle();
  EXPECT_EQ(last(), i18n::Tf("KestrelPass — 연결됨: %s", "a, b"));
}

}  // namespace
}  // namespace app::status
