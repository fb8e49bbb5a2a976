#include "netx/codes.h"

#include <gtest/gtest.h>

#include <array>
#include <set>

namespace netx {
namespace {

TEST(Codes, NormalizeAndIsCode) {
  struct Case {
    const char* in;
    const char* normal;
    bool is_code;
  } cases[] = {
      {"1234", "1234", true},   {"12 34", "1234", true}, {" 0007 ", "0007", true},    {"12-34", "1234", true},
      {"12a4", "12A4", false},  {"123", "123", false},   {"12345", "12345", false},   {"", "", false},
      {"ab cd", "ABCD", false}, {"１２３４", "", false}, {"1\t2\n3 4", "1234", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NormalizeCode(c.in), c.normal) << c.in;
    EXPECT_EQ(IsCode(c.in), c.is_code) << c.in;
    EXPECT_EQ(FormatCode(c.in), c.normal) << c.in;
  }
}

TEST(Codes, GenerateCodeIsFourDigitsAndCoversTheRange) {
  std::array<int, 10> first_digit{};
  std::set<std::string> distinct;
  for (int i = 0; i < 4000; ++i) {
    std::string c = GenerateCode();
    ASSERT_EQ(c.size(), 4u);
    ASSERT_TRUE(IsCode(c)) << c;
    ++first_digit[c[0] - '0'];
    distinct.insert(c);
  }
  // Every leading digit, zero included, turns up: leading zeros are written.
  for (int d = 0; d < 10; ++d) EXPECT_GT(first_digit[d], 0) << d;
  EXPECT_GT(distinct.size(), 2000u);
}

TEST(Codes, GenerateKeyIsLowerHexAndFresh) {
  std::string a = GenerateKey(), b = GenerateKey();
  ASSERT_EQ(a.size(), 64u);
  for (char c : a) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << c;
  EXPECT_NE(a, b);
}

TEST(Codes, CheckNumberFormAndDependence) {
  std::array<uint8_t, kEkmSize> e1{}, e2{};
  e2[31] = 1;
  std::string a = CheckNumber(Ekm(e1)), again = CheckNumber(Ekm(e1)), b = CheckNumber(Ekm(e2));
  ASSERT_EQ(a.size(), 7u);
  EXPECT_EQ(a[3], ' ');
  for (int i : {0, 1, 2, 4, 5, 6}) EXPECT_TRUE(a[i] >= '0' && a[i] <= '9') << a;
  EXPECT_EQ(a, again);
  EXPECT_NE(a, b);
}

// Known answers computed apart from this code: SHA-256 over
// "kestrelpass-check/" and the exporter value, the first 4 bytes big-endian
// modulo 1,000,000, as "%03d %03d".
TEST(Codes, CheckNumberGoldenValues) {
  struct Case {
    const char* name;
    std::array<uint8_t, kEkmSize> ekm;
    const char* want;
  };
  Case cases[] = {{"zeros", {}, "627 140"},
                  {"counting", {}, "372 173"},
                  {"ones", {}, "867 605"},
                  {"leading zeros in both groups", {}, "004 009"}};
  for (size_t i = 0; i < kEkmSize; ++i) cases[1].ekm[i] = static_cast<uint8_t>(i);
  cases[2].ekm.fill(0xff);
  cases[3].ekm[30] = 0x06;
  cases[3].ekm[31] = 0xb1;
  for (const Case& c : cases) EXPECT_EQ(CheckNumber(Ekm(c.ekm)), c.want) << c.name;
}

}  // namespace
}  // namespace netx
