// Counts and decimal numbers as each language writes them.
#include "i18n/numbers.h"

#include <gtest/gtest.h>

#include <string>

namespace i18n {
namespace {

TEST(Numbers, OneSecondAndOneMinuteAreSingular) {
  struct Case {
    const char* lang;
    int64_t n;
    std::string seconds, minutes;
  };
  const Case cases[] = {
      {"en", 1, "1 second", "1 minute"},
      {"en", 2, "2 seconds", "2 minutes"},
      {"en", 0, "0 seconds", "0 minutes"},
      {"de", 1, "1 Sekunde", "1 Minute"},
      {"de", 55, "55 Sekunden", "55 Minuten"},
      {"fr", 1, "1 seconde", "1 minute"},
      {"ja", 1, "1秒", "1分"},
      {"ja", 40, "40秒", "40分"},
      {"ko", 1, "1초", "1분"},
      {"ko", 55, "55초", "55분"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.lang) + " " + std::to_string(c.n));
    EXPECT_EQ(Seconds(c.n, Lang(c.lang)), c.seconds);
    EXPECT_EQ(Minutes(c.n, Lang(c.lang)), c.minutes);
  }
}

TEST(Numbers, DecimalsUseTheLanguagesSeparator) {
  struct Case {
    const char* lang;
    double value;
    int decimals;
    std::string text;
  };
  const Case cases[] = {
      {"en", 0.3, 1, "0.3"},    {"ko", 0.3, 1, "0.3"},        {"ja", 12.25, 2, "12.25"},
      {"zh-cn", 1.5, 1, "1.5"}, {"de", 0.3, 1, "0,3"},        {"fr", 12.25, 2, "12,25"},
      {"es", 1.05, 1, "1,1"},   {"pt-br", 999.9, 1, "999,9"}, {"de", 2.0, 0, "2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.lang) + " " + c.text);
    EXPECT_EQ(Decimal(c.value, c.decimals, Lang(c.lang)), c.text);
  }
}

}  // namespace
}  // namespace i18n
