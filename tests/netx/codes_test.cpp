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
  Nonce n0{}, n1{};
  n1[0] = 1;
  const std::string a = CheckNumber(Ekm(e1), n0, n0);
  ASSERT_EQ(a.size(), 7u);
  EXPECT_EQ(a[3], ' ');
  for (int i : {0, 1, 2, 4, 5, 6}) EXPECT_TRUE(a[i] >= '0' && a[i] <= '9') << a;
  EXPECT_EQ(a, CheckNumber(Ekm(e1), n0, n0));
  // Every input counts: the session and each nonce, in its place.
  EXPECT_NE(a, CheckNumber(Ekm(e2), n0, n0));
  EXPECT_NE(a, CheckNumber(Ekm(e1), n1, n0));
  EXPECT_NE(a, CheckNumber(Ekm(e1), n0, n1));
  EXPECT_NE(CheckNumber(Ekm(e1), n1, n0), CheckNumber(Ekm(e1), n0, n1));
}

// Known answers computed apart from this code: SHA-256 over
// "kestrelpass-check/", the exporter value, the dialler's nonce and the
// accepting side's nonce, the first 4 bytes big-endian modulo 1,000,000, as
// "%03d %03d".
TEST(Codes, CheckNumberGoldenValues) {
  struct Case {
    const char* name;
    std::array<uint8_t, kEkmSize> ekm;
    Nonce client, server;
    const char* want;
  };
  Case cases[] = {{"zeros", {}, {}, {}, "501 192"},
                  {"counting, 11s, 22s", {}, {}, {}, "593 227"},
                  {"counting, nonces swapped", {}, {}, {}, "948 252"},
                  {"ones", {}, {}, {}, "015 824"},
                  {"leading zeros in both groups", {}, {}, {}, "009 009"}};
  for (size_t i = 0; i < kEkmSize; ++i) cases[1].ekm[i] = cases[2].ekm[i] = static_cast<uint8_t>(i);
  cases[1].client.fill(0x11);
  cases[1].server.fill(0x22);
  cases[2].client.fill(0x22);
  cases[2].server.fill(0x11);
  cases[3].ekm.fill(0xff);
  cases[3].client.fill(0xff);
  cases[3].server.fill(0xff);
  cases[4].server[30] = 0x54;  // 21719 big-endian
  cases[4].server[31] = 0xd7;
  for (const Case& c : cases) EXPECT_EQ(CheckNumber(Ekm(c.ekm), c.client, c.server), c.want) << c.name;
}

TEST(Codes, NoncesAndCommitments) {
  const Nonce a = NewNonce(), b = NewNonce();
  EXPECT_NE(a, b);
  Nonce n;
  n.fill(0x11);
  // SHA-256 of "kestrelpass check commit" and 32 bytes 0x11.
  EXPECT_EQ(Hex(NonceCommit(n)), "22fa376521e9e067d34a9b1688c57d3d3add9fd1fa97c74f46e86af8b295de08");
  n[31] ^= 1;
  EXPECT_NE(Hex(NonceCommit(n)), "22fa376521e9e067d34a9b1688c57d3d3add9fd1fa97c74f46e86af8b295de08");
}

TEST(Codes, Unhex) {
  std::array<uint8_t, 2> out{};
  EXPECT_TRUE(Unhex("0aF9", out));
  EXPECT_EQ(out, (std::array<uint8_t, 2>{0x0a, 0xf9}));
  for (const char* bad : {"0a", "0aF900", "0aG9", "0a f", ""}) EXPECT_FALSE(Unhex(bad, out)) << bad;
}

}  // namespace
}  // namespace netx
