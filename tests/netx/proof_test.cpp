#include "netx/proof.h"

#include <gtest/gtest.h>

#include <array>
#include <cctype>

#include "netx/fixed_text.h"

namespace netx {
namespace {

std::array<uint8_t, kEkmSize> EkmOf(uint8_t fill) {
  std::array<uint8_t, kEkmSize> e;
  e.fill(fill);
  return e;
}

TEST(Proof, KeysPerMode) {
  EXPECT_EQ(ModeKey("code", "12 34", "gk"), ModeKey("code", "1234", "other"));
  EXPECT_NE(ModeKey("code", "1234", ""), ModeKey("pass", "1234", ""));
  EXPECT_NE(ModeKey("pass", "p1", ""), ModeKey("pass", "P1", ""));  // passes are used unchanged
  EXPECT_EQ(ModeKey("group", "x", "gk"), ModeKey("anything", "y", "gk"));
  EXPECT_EQ(ModeKey("invite", "x", "gk"), ModeKey("invite", "", ""));
  EXPECT_EQ(ModeKey("request", "x", "gk"), ModeKey("request", "", ""));
  EXPECT_NE(ModeKey("invite", "", ""), ModeKey("request", "", ""));
  // Distinct modes with the same secret never share a key.
  EXPECT_NE(ModeKey("code", "1234", "1234"), ModeKey("group", "1234", "1234"));
}

TEST(Proof, MakeAndCheck) {
  auto e = EkmOf(7), other = EkmOf(8);
  std::string key = ModeKey("group", "", "secret");
  std::string p = MakeProof(key, Role::kClient, Ekm(e));
  ASSERT_EQ(p.size(), 64u);
  for (char c : p) EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(c)) && !std::isupper(c)) << p;

  std::string upper = p;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string name;
    std::string key;
    Role role;
    const std::array<uint8_t, kEkmSize>* ekm;
    std::string proof;
    bool ok;
  } cases[] = {
      {"same", key, Role::kClient, &e, p, true},
      {"upper case", key, Role::kClient, &e, upper, true},
      {"other role", key, Role::kServer, &e, p, false},
      {"other session", key, Role::kClient, &other, p, false},
      {"other key", ModeKey("group", "", "secreT"), Role::kClient, &e, p, false},
      {"short", key, Role::kClient, &e, p.substr(0, 62), false},
      {"long", key, Role::kClient, &e, p + "00", false},
      {"not hex", key, Role::kClient, &e, std::string(64, 'g'), false},
      {"empty", key, Role::kClient, &e, "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(CheckProof(c.key, c.role, Ekm(*c.ekm), c.proof), c.ok) << c.name;
  EXPECT_NE(MakeProof(key, Role::kServer, Ekm(e)), p);
}

TEST(Proof, FixedTextsAreDistinct) {
  std::string_view all[] = {kCodeKeyPrefix, kPassKeyPrefix, kGroupKeyPrefix, kInviteKey, kRequestKey};
  for (size_t i = 0; i < std::size(all); ++i)
    for (size_t j = i + 1; j < std::size(all); ++j) EXPECT_NE(all[i], all[j]);
}

}  // namespace
}  // namespace netx
