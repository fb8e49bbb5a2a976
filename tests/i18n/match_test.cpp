#include <gtest/gtest.h>

#include "i18n/i18n.h"

namespace i18n {
namespace {

using Names = std::vector<std::string>;

TEST(Match, LocaleNamesAndTags) {
  struct Case {
    Names names;
    std::string_view want;
  } cases[] = {
      {{"ko"}, "ko"},
      {{"ko_KR.UTF-8"}, "ko"},
      {{"ja_JP.UTF-8"}, "ja"},
      {{"fr", "de"}, "fr"},
      {{"de", "fr"}, "de"},
      {{"de_DE@euro"}, "de"},
      {{"de_CH"}, "de"},
      {{"  es_MX.UTF-8  "}, "es"},
      {{"es-419"}, "es"},
      {{"en_GB"}, "en"},
      // Chinese: the script decides, and a region implies its script.
      {{"zh_CN"}, "zh-cn"},
      {{"zh-Hans"}, "zh-cn"},
      {{"zh_SG"}, "zh-cn"},
      {{"zh"}, "zh-cn"},  // plain Chinese is written in simplified characters
      {{"zh_TW.UTF-8"}, "zh-tw"},
      {{"zh-Hant"}, "zh-tw"},
      {{"zh_HK"}, "zh-tw"},
      {{"cmn-Hans-CN"}, "zh-cn"},  // legacy codes are canonicalised
      // Portuguese: Brazilian Portuguese is the only one, so every kind gets it.
      {{"pt_BR"}, "pt-br"},
      {{"pt"}, "pt-br"},
      {{"pt_PT"}, "pt-br"},
      // Names that say nothing are skipped; later names still count.
      {{"C"}, "en"},
      {{"POSIX"}, "en"},
      {{"C.UTF-8"}, "en"},
      {{"", "C", "de_DE.UTF-8"}, "de"},
      {{"!!", "ja"}, "ja"},
      {{"x_y_z_w_v_u_t_s_r_q_p_o_n_m", "fr"}, "fr"},
      // Nothing supported, or nothing at all: English.
      {{}, "en"},
      {{""}, "en"},
      {{"xx"}, "en"},
      {{"tlh"}, "en"},
      {{"xx", "ja"}, "ja"},
      {{"en_US", "ko"}, "en"},
      {{"\xFF\xFE"}, "en"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& n : c.names) shown += "[" + n + "]";
    EXPECT_EQ(Match(c.names).Code(), c.want) << shown;
  }
}

TEST(Match, EveryCodeMatchesItself) {
  for (const std::string& code : All()) {
    EXPECT_EQ(Match({code}).Code(), code);
    EXPECT_EQ(Match({Lang(code).HTML()}).Code(), code);
  }
}

TEST(FromAccept, Headers) {
  struct Case {
    std::string_view header, want;
  } cases[] = {
      {"de-CH, de;q=0.9, en;q=0.8, *;q=0.5", "de"}, {"en;q=0.5, fr", "fr"},      {"ja,en-US;q=0.9,en;q=0.8", "ja"},
      {"zh-TW,zh;q=0.9,en-US;q=0.8", "zh-tw"},      {"zh-CN,zh;q=0.9", "zh-cn"}, {"pt-BR,pt;q=0.9", "pt-br"},
      {"ko-KR,ko;q=0.9,en-US;q=0.8", "ko"},         {"fr;q=0, es", "es"},        {"xx", "en"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FromAccept(c.header).Code(), c.want) << c.header;
  }
}

TEST(FromAccept, NothingUsableGivesTheCurrentLanguage) {
  for (std::string_view header : {"", "   ", "!!!", "en;q=abc", "*", "fr;q=0", "\xFF"}) {
    EXPECT_EQ(FromAccept(header), Current()) << header;
  }
}

}  // namespace
}  // namespace i18n
