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
  EXPECT_NE(ModeKey("group", "1234", "1234"), ModeKey("pass", "1234", ""));
  EXPECT_NE(ModeKey("pass", "p1", ""), ModeKey("pass", "P1", ""));  // passes are used unchanged
  EXPECT_EQ(ModeKey("group", "x", "gk"), ModeKey("anything", "y", "gk"));
  EXPECT_EQ(ModeKey("invite", "x", "gk"), ModeKey("invite", "", ""));
  EXPECT_EQ(ModeKey("request", "x", "gk"), ModeKey("request", "", ""));
  EXPECT_NE(ModeKey("invite", "", ""), ModeKey("request", "", ""));
  // No mode's key holds the code: a code never keys a proof.
  EXPECT_EQ(ModeKey("code", "1234", "gk"), ModeKey("group", "", "gk"));
  EXPECT_EQ(ModeKey("code", "1234", "").find("1234"), std::string::npos);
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

// Known answers, computed apart from this code from the texts every build
// uses: HMAC-SHA256 keyed with the mode's key over "kestrelpass/prf", the role
// word and the 32-byte exporter value (here 00 01 .. 1f).
TEST(Proof, GoldenValues) {
  std::array<uint8_t, kEkmSize> e;
  for (size_t i = 0; i < e.size(); ++i) e[i] = static_cast<uint8_t>(i);
  const std::string group_key = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
  struct Case {
    const char* name;
    const char* mode;
    std::string secret;
    std::string key;  // the mode's key as every build writes it
    const char* client;
    const char* server;
  } cases[] = {
      {"pass, unchanged", "pass", "Ab3-x", "kestrelpass-pass:Ab3-x",
       "4af10eb8398220e4eb27d9e39b2a8b325920fcaec9a2b74575fe69ec314be16e",
       "0a62d644515c4b210037dceaeb3024ed9e46e6c00afbb6ab3d66257be5218229"},
      {"group", "group", "", "kestrelpass-group:" + group_key,
       "9da9cedd91c2d49b3e2bada27cc21a71df1abb375b93cac75471f5a7738cf694",
       "f02e2fb9138c81632cd17657d1d892e4c2976d42bcecaca81815615810b54386"},
      {"unknown mode keys like group", "", "", "kestrelpass-group:" + group_key,
       "9da9cedd91c2d49b3e2bada27cc21a71df1abb375b93cac75471f5a7738cf694",
       "f02e2fb9138c81632cd17657d1d892e4c2976d42bcecaca81815615810b54386"},
      {"invite", "invite", "", "kestrelpass-invite", "199f223881fb7bbe71ba628615ba859ffe575bbbc23299c526afe495b4e054d1",
       "bb79f0e8a9400fb164e39030f596b755c15139d6b5528cff5feaaf067dcc191c"},
      {"request", "request", "", "kestrelpass-request",
       "0663c134cdf1c8ae5110c4a0178f11e9d99bdc0437ef59ed504b981c39a6105a",
       "9884c6bfd244fa1fef603bb04027bcd6b4108bceb26431b9661df085e5c15927"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string key = ModeKey(c.mode, c.secret, group_key);
    EXPECT_EQ(key, c.key);
    EXPECT_EQ(MakeProof(key, Role::kClient, Ekm(e)), c.client);
    EXPECT_EQ(MakeProof(key, Role::kServer, Ekm(e)), c.server);
    EXPECT_TRUE(CheckProof(key, Role::kServer, Ekm(e), c.server));
  }
}

// The texts are shared with every other build: a change here breaks pairing.
TEST(Proof, FixedTextsAreTheProtocols) {
  EXPECT_EQ(kExporterLabel, "EXPORTER-kestrelpass-link-proof");
  EXPECT_EQ(kProofPrefix, "kestrelpass/prf");
  EXPECT_EQ(kCheckPrefix, "kestrelpass-check/");
  EXPECT_EQ(kCommitPrefix, "kestrelpass check commit");
  EXPECT_EQ(kSpakeWPrefix, "kestrelpass spake2 w");
  EXPECT_EQ(kSpakeClientId, "kestrelpass client");
  EXPECT_EQ(kSpakeServerId, "kestrelpass server");
  EXPECT_EQ(kClientRole, "client");
  EXPECT_EQ(kServerRole, "server");
  const std::pair<std::string_view, const char*> modes[] = {{kModeCode, "code"},
                                                            {kModePass, "pass"},
                                                            {kModeGroup, "group"},
                                                            {kModeInvite, "invite"},
                                                            {kModeRequest, "request"}};
  for (const auto& [got, want] : modes) EXPECT_EQ(got, want);
}

TEST(Proof, FixedTextsAreDistinct) {
  std::string_view all[] = {kPassKeyPrefix, kGroupKeyPrefix, kInviteKey,     kRequestKey,    kCheckPrefix,
                            kCommitPrefix,  kSpakeWPrefix,   kSpakeClientId, kSpakeServerId, kProofPrefix};
  for (size_t i = 0; i < std::size(all); ++i)
    for (size_t j = i + 1; j < std::size(all); ++j) EXPECT_NE(all[i], all[j]);
}

}  // namespace
}  // namespace netx
