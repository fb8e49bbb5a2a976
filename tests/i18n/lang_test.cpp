#include <gtest/gtest.h>

#include "base/error.h"
#include "i18n/catalog.h"
#include "i18n/i18n.h"

namespace i18n {
namespace {

TEST(Lang, AllCodesSourceFirst) {
  const std::vector<std::string> want = {"ko", "en", "ja", "zh-cn", "zh-tw", "de", "es", "fr", "pt-br"};
  EXPECT_EQ(All(), want);
}

TEST(Lang, HTMLTags) {
  struct Case {
    std::string_view code, want;
  } cases[] = {
      {"pt-br", "pt-BR"}, {"zh-cn", "zh-Hans"}, {"zh-tw", "zh-Hant"}, {"fr", "fr"},
      {"ko", "ko"},       {"en", "en"},         {"ja", "ja"},         {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Lang(std::string(c.code)).HTML(), c.want) << c.code;
}

TEST(Lang, BuiltInLocaleFilesAreEmbedded) {
  // Every language but Korean has a file that decodes.
  for (const std::string& code : All()) {
    EXPECT_EQ(load().Has(code), code != "ko") << code;
  }
}

TEST(Lang, KoreanStaysKorean) {
  const Lang ko("ko");
  const std::string_view text = "✔ 연결되었습니다";
  EXPECT_EQ(ko.T(text).data(), text.data());  // the very same text, not a copy
  EXPECT_TRUE(ko.Dict().empty());
  EXPECT_EQ(ko.Tf("%s와 %d", "가", 2), "가와 2");
}

TEST(Lang, EmptyTextInEveryLanguage) {
  for (const std::string& code : All()) {
    EXPECT_EQ(Lang(code).T(""), "") << code;
    EXPECT_EQ(Lang(code).Tf(""), "") << code;
  }
  EXPECT_EQ(Lang().T(""), "");
  EXPECT_EQ(T(""), "");
}

TEST(Lang, UnknownTextsComeBackUnchanged) {
  const std::string_view text = "이 텍스트는 어느 파일에도 없습니다 \x01";
  for (const std::string& code : All()) EXPECT_EQ(Lang(code).T(text), text) << code;
  EXPECT_EQ(Lang("xx").T(text), text);
}

TEST(Lang, DictOfAnyLanguageCoversEnglish) {
  const auto english = Lang("en").Dict();
  for (const std::string& code : All()) {
    if (code == "ko") continue;
    const auto dict = Lang(code).Dict();
    for (const auto& [key, value] : english) {
      EXPECT_TRUE(dict.contains(key)) << code << " " << key;
    }
  }
}

TEST(Lang, FormatsNeverFail) {
  const Lang de("de");
  std::string missing = de.Tf("%s: %d", "x");
  EXPECT_NE(missing.find("MISSING"), std::string::npos) << missing;
  std::string wrong = de.Tf("%d", "x");
  EXPECT_NE(wrong.find("%!d"), std::string::npos) << wrong;
  // Reordering by explicit index works on untranslated formats as well.
  EXPECT_EQ(Lang("ko").Tf("%[2]s %[1]s", "a", "b"), "b a");
}

inline constexpr base::ErrorId kErrTest{"i18n-test"};

TEST(Errf, WrapsItsCause) {
  const base::Error cause(kErrTest, "원인");
  const base::Error err = Errf("작업 실패: %w", cause);
  EXPECT_TRUE(err.Is(kErrTest));
  ASSERT_NE(err.Cause(), nullptr);
  EXPECT_EQ(err.Cause()->Text(), "원인");
  EXPECT_NE(err.Text().find("원인"), std::string::npos) << err.Text();
}

}  // namespace
}  // namespace i18n
