#include "app/values.h"

#include <gtest/gtest.h>

#include <regex>

#include "app/progs/programs.h"

namespace app::values {
namespace {

TEST(Values, ErrorsAreSingleValues) {
  InitValues();
  const base::Error* errs[] = {&errOneTimeLayout(), &errClipBusy(), &errLinkClosed(), &errLazyGone()};
  const base::ErrorId* ids[] = {&kErrOneTimeLayout, &kErrClipBusy, &kErrLinkClosed, &kErrLazyGone};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_FALSE(errs[i]->Text().empty());
    EXPECT_TRUE(errs[i]->Is(*ids[i]));
    // A wrapped copy is still recognised; the others are not.
    EXPECT_TRUE(base::Error::Wrap("x: " + errs[i]->Text(), *errs[i]).Is(*errs[i]));
    for (size_t j = 0; j < 4; ++j) {
      if (j != i) {
        EXPECT_FALSE(errs[i]->Is(*ids[j]));
      }
    }
  }
  // Made once: later calls hand out the same values.
  EXPECT_EQ(&errLinkClosed(), &errLinkClosed());
}

TEST(Values, Patterns) {
  auto safe = [](const std::string& s) { return std::regex_replace(s, unsafeName(), "_"); };
  EXPECT_EQ(safe("a/b::c  d"), "a_b_c_d");
  EXPECT_EQ(safe("x\\y*z?\"<>|w"), "x_y_z_w");
  EXPECT_EQ(safe("김 PC\t2"), "김_PC_2");

  auto pc = [](const std::string& s) { return std::regex_replace(s, pcWord(), "$1컴퓨터"); };
  EXPECT_EQ(pc("PC 연결"), "컴퓨터 연결");
  EXPECT_EQ(pc("다른 PC와 (PC) [PC]"), "다른 컴퓨터와 (컴퓨터) [컴퓨터]");
  EXPECT_EQ(pc("MyPC PCs"), "MyPC 컴퓨터s");  // only at a word start
}

TEST(Values, Tables) {
  // Empty in a build without a feedback host.
  EXPECT_TRUE(feedbackURL().empty() || feedbackURL().starts_with("https://")) << feedbackURL();

  const auto& words = pairWords();
  ASSERT_EQ(words.size(), 8u);
  EXPECT_EQ(words[0].first, "checking");
  EXPECT_EQ(words[0].second, "확인하는 중…");
  EXPECT_EQ(words[7].first, "copy");

  const std::tuple<std::string, std::string, std::string> targets[] = {
      {"darwin", "KestrelPass-mac", "/f/mac"},
      {"windows", "KestrelPass.exe", "/f/win"},
      {"linux-x64", "KestrelPass-linux-x64", "/f/linux-x64"},
      {"linux-arm64", "KestrelPass-linux-arm64", "/f/linux-arm64"},
      {"linux", "", ""},
      {"", "", ""},
  };
  for (const auto& [key, file, path] : targets) {
    EXPECT_EQ(progs::ProgramFile(key), file) << key;
    EXPECT_EQ(progs::ProgramRoute(key), path) << key;
  }
  EXPECT_NE(DownText(true), DownText(false));
}

}  // namespace
}  // namespace app::values
