#include "i18n/accept_language.h"

#include <gtest/gtest.h>

namespace i18n {
namespace {

using Tags = std::vector<std::string>;

TEST(ParseAcceptLanguage, OrdersByQuality) {
  struct Case {
    std::string_view header;
    Tags want;
  } cases[] = {
      {"de-CH, de;q=0.9, en;q=0.8", {"de-CH", "de", "en"}},
      {"en;q=0.5, fr", {"fr", "en"}},
      {"ja,en-US;q=0.9,en;q=0.8", {"ja", "en-US", "en"}},
      {"a;q=0.5, b;q=0.5, c;q=0.7, d", {"d", "c", "a", "b"}},  // equal qualities keep their order
      {"fr;q=0, es", {"es"}},                                  // quality 0 means "not this one"
      {"*", {}},
      {"de, *;q=0.5", {"de"}},
      {"  zh-Hant-TW ,, ,zh;Q=0.9 ", {"zh-Hant-TW", "zh"}},
      {"en;q=1.000, de;q=0.1234", {"en", "de"}},
      {"en ; q=0.3", {"en"}},
      {"pt_BR", {"pt_BR"}},
      {"", {}},
      {" , ", {}},
  };
  for (const Case& c : cases) {
    auto got = ParseAcceptLanguage(c.header);
    ASSERT_TRUE(got.has_value()) << c.header;
    EXPECT_EQ(*got, c.want) << c.header;
  }
}

TEST(ParseAcceptLanguage, RejectsWhatIsNotTheGrammar) {
  for (std::string_view header : {
           "!!!",
           "en;q=abc",
           "en;q=",
           "en;q=2",
           "en;q=1.5",
           "en;q=-1",
           "en;x=1",
           "en;",
           "en;q=0.5;level=1",
           "toolongsubtag",
           "en--US",
           "-en",
           "en-",
           "1en",
           "en US",
           "d\xC3\xA9",
           "\xFF",
           "en;q=.5",
       }) {
    EXPECT_FALSE(ParseAcceptLanguage(header).has_value()) << header;
  }
}

TEST(ParseAcceptLanguage, RefusesEndlessLists) {
  std::string header;
  for (size_t i = 0; i < kMaxAcceptRanges; ++i) header += "en,";
  EXPECT_TRUE(ParseAcceptLanguage(header).has_value());
  header += "de";
  EXPECT_FALSE(ParseAcceptLanguage(header).has_value());
}

}  // namespace
}  // namespace i18n
