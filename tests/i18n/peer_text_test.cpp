#include "i18n/peer_text.h"

#include <gtest/gtest.h>

namespace i18n {
namespace {

TEST(PeerText, MatchFormatTakesTheValuesOut) {
  using Values = std::optional<std::vector<std::string>>;
  struct Case {
    std::string_view format, text;
    Values want;
  } cases[] = {
      {"필요 %s, 남은 공간 %s)", "필요 1.0 MB, 남은 공간 2.0 MB)", Values({"1.0 MB", "2.0 MB"})},
      {"%s 외", "사진 외", Values({"사진"})},
      {"앞 %v", "앞 ", Values({""})},
      {"100%% %s", "100% 다", Values({"다"})},
      // Not a text of the format.
      {"필요 %s, 남은 공간 %s)", "필요 1.0 MB)", std::nullopt},
      {"필요 %s)", "다른 글", std::nullopt},
      {"앞 %s 뒤", "앞뒤", std::nullopt},
      // Formats it cannot read back.
      {"%d개", "3개", std::nullopt},
      {"%s%s", "ab", std::nullopt},
      {"글만", "글만", std::nullopt},
      {"끝 %", "끝 %", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(MatchFormat(c.format, c.text), c.want) << c.format << " / " << c.text;
}

// What another computer sent, shown in this computer's language: a key, a
// filled format of either of two versions, and a text of neither kind.
TEST(PeerText, ShownInTheLanguageOfTheComputerThatShowsIt) {
  constexpr std::string_view kOld = "받는 컴퓨터의 디스크 공간이 모자랍니다(필요 %s, 남은 공간 %s)";
  constexpr std::string_view kNew =
      "받는 컴퓨터의 디스크 공간이 모자랍니다(필요 %s, 남은 공간 %s, 그중 %s는 늘 비워 둡니다)";
  const std::string_view formats[] = {kNew, kOld};
  const Lang en("en"), ko("ko");
  struct Case {
    std::string_view text;
    std::string en;
  } cases[] = {
      {"받는 컴퓨터의 디스크 공간이 모자랍니다(필요 524.3 MB, 남은 공간 104.9 MB)",
       "Not enough disk space on the receiving computer (needed 524.3 MB, free 104.9 MB)"},
      {"받는 컴퓨터의 디스크 공간이 모자랍니다(필요 62.9 MB, 남은 공간 94.4 MB, 그중 200.0 MB는 늘 비워 둡니다)",
       "Not enough disk space on the receiving computer (needed 62.9 MB, free 94.4 MB, of which 200.0 MB is always "
       "kept free)"},
      {"목록이 잘못되었습니다", std::string(en.T("목록이 잘못되었습니다"))},
      // A value is never read as a format.
      {"받는 컴퓨터의 디스크 공간이 모자랍니다(필요 %d %s %w, 남은 공간 %!)",
       "Not enough disk space on the receiving computer (needed %d %s %w, free %!)"},
      {"a text no build makes", "a text no build makes"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FromPeer(c.text, formats, en), c.en) << c.text;
    EXPECT_EQ(FromPeer(c.text, formats, ko), c.text) << c.text;
  }
  EXPECT_NE(std::string(en.T("목록이 잘못되었습니다")), "목록이 잘못되었습니다");
}

}  // namespace
}  // namespace i18n
