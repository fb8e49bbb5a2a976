// Version texts: parsing, comparing and base versions.
#include "update/version.h"

#include <gtest/gtest.h>

namespace update {
namespace {

TEST(Version, Parse) {
  struct Case {
    const char* text;
    std::optional<std::vector<uint64_t>> want;
  };
  const Case cases[] = {
      {"2.0.1", std::vector<uint64_t>{2, 0, 1}},
      {"v2.0.2", std::vector<uint64_t>{2, 0, 2}},
      {"  2.0.1.7\n", std::vector<uint64_t>{2, 0, 1, 7}},
      {"2", std::vector<uint64_t>{2}},
      {"18446744073709551615", std::vector<uint64_t>{UINT64_MAX}},
      {"18446744073709551616", std::nullopt},
      {"1.2.3.4.5", std::nullopt},
      {"1..2", std::nullopt},
      {"2.x", std::nullopt},
      {"", std::nullopt},
      {"v", std::nullopt},
      {"V2.0.1", std::nullopt},
      {"vv2", std::nullopt},
      {"-1.0", std::nullopt},
      {"+1.0", std::nullopt},
      {"1.0.", std::nullopt},
      {".1", std::nullopt},
      {"1 .0", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseVersion(c.text), c.want) << c.text;
}

TEST(Version, Newer) {
  struct Case {
    const char* a;
    const char* b;
    bool want;
  };
  const Case cases[] = {
      {"2.0.1.0", "2.0.1", false}, {"2.0.1", "2.0.1", false},    {"v2.0.1", "2.0.1", false},
      {"2.0.1", "v2.0.1", false},  {"2.0.1.1", "2.0.1", true},   {"v2.0.10", "2.0.9", true},
      {"2.0.9", "v2.0.10", false}, {"2.0.1.3", "2.0.1.2", true}, {"2.1", "2.0.9.9", true},
      {"2.0", "2.0.0", false},     {"3", "2.9.9.9", true},       {"x", "1", false},
      {"1", "x", false},           {"2.0.2", "2.0.1.9", true},
  };
  for (const auto& c : cases) EXPECT_EQ(Newer(c.a, c.b), c.want) << c.a << " against " << c.b;
}

TEST(Version, Base) {
  struct Case {
    const char* text;
    const char* want;
  };
  const Case cases[] = {
      {"v2.0.2", "2.0.2"}, {"2.0.1.7", "2.0.1"},       {"2.0", "2.0"},       {" v2.0.1.3 ", "2.0.1"},
      {"2.x", "2.x"},      {"1.2.3.4.5", "1.2.3.4.5"}, {"a.b.c.d", "a.b.c"}, {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Base(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace update
