// SPAKE2 on its own: the published known answers, this program's pairing
// values, the wire form of a share, and what an attacker holding a dialler's
// messages can learn offline.
#include "netx/spake2.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <array>
#include <cctype>
#include <string>
#include <vector>

#include "base/format.h"
#include "netx/codes.h"
#include "netx/fixed_text.h"

namespace netx {
namespace {

template <size_t N>
std::array<uint8_t, N> Bytes(std::string_view hex) {
  std::array<uint8_t, N> out{};
  EXPECT_TRUE(Unhex(hex, out)) << hex;
  return out;
}

std::string Hex(const std::string& s) {
  return netx::Hex(std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
}

std::string Sha256Hex(const std::string& s) {
  uint8_t d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const uint8_t*>(s.data()), s.size(), d);
  return netx::Hex(d);
}

// The four P-256 vectors of RFC 9382, Appendix B (their own identities, no
// additional data). Only the first lists TT in full; every vector lists
// SHA-256(TT) as Ke followed by Ka.
struct RfcVector {
  const char* id_a;
  const char* id_b;
  const char* w;
  const char* x;
  const char* y;
  const char* pa;
  const char* pb;
  const char* k;
  const char* tt;  // empty when not listed
  const char* ke;
  const char* ka;
  const char* kca;
  const char* kcb;
  const char* ca;
  const char* cb;
};

const RfcVector kRfc[] = {
    {"server", "client", "2ee57912099d31560b3a44b1184b9b4866e904c49d12ac5042c97dca461b1a5f",
     "43dd0fd7215bdcb482879fca3220c6a968e66d70b1356cac18bb26c84a78d729",
     "dcb60106f276b02606d8ef0a328c02e4b629f84f89786af5befb0bc75b6e66be",
     "04a56fa807caaa53a4d28dbb9853b9815c61a411118a6fe516a8798434751470f9010153ac33d0d5f2047ffdb1a3e42c9b4e6be662766e1e"
     "eb4116988ede5f912c",
     "0406557e482bd03097ad0cbaa5df82115460d951e3451962f1eaf4367a420676d09857ccbc522686c83d1852abfa8ed6e4a1155cf8f1543c"
     "eca528afb591a1e0b7",
     "0412af7e89717850671913e6b469ace67bd90a4df8ce45c2af19010175e37eed69f75897996d539356e2fa6a406d528501f907e04d97515f"
     "be83db277b715d3325",
     "06000000000000007365727665720600000000000000636c69656e74410000000000000004a56fa807caaa53a4d28dbb9853b9815c61a411"
     "118a6fe516a8798434751470f9010153ac33d0d5f2047ffdb1a3e42c9b4e6be662766e1eeb4116988ede5f912c41000000000000000406"
     "557e482bd03097ad0cbaa5df82115460d951e3451962f1eaf4367a420676d09857ccbc522686c83d1852abfa8ed6e4a1155cf8f1543ceca5"
     "28afb591a1e0b741000000000000000412af7e89717850671913e6b469ace67bd90a4df8ce45c2af19010175e37eed69f75897996d539356"
     "e2fa6a406d528501f907e04d97515fbe83db277b715d332520000000000000002ee57912099d31560b3a44b1184b9b4866e904c49d12ac50"
     "42c97dca461b1a5f",
     "0e0672dc86f8e45565d338b0540abe69", "15bdf72e2b35b5c9e5663168e960a91b", "00c12546835755c86d8c0db7851ae86f",
     "a9fa3406c3b781b93d804485430ca27a", "58ad4aa88e0b60d5061eb6b5dd93e80d9c4f00d127c65b3b35b1b5281fee38f0",
     "d3e2e547f1ae04f2dbdbf0fc4b79f8ecff2dff314b5d32fe9fcef2fb26dc459b"},
    {"", "client", "0548d8729f730589e579b0475a582c1608138ddf7054b73b5381c7e883e2efae",
     "403abbe3b1b4b9ba17e3032849759d723939a27a27b9d921c500edde18ed654b",
     "903023b6598908936ea7c929bd761af6039577a9c3f9581064187c3049d87065",
     "04a897b769e681c62ac1c2357319a3d363f610839c4477720d24cbe32f5fd85f44fb92ba966578c1b712be6962498834078262caa5b441ec"
     "fa9d4a9485720e918a",
     "04e0f816fd1c35e22065d5556215c097e799390d16661c386e0ecc84593974a61b881a8c82327687d0501862970c64565560cb5671f69604"
     "8050ca66ca5f8cc7fc",
     "048f83ec9f6e4f87cc6f9dc740bdc2769725f923364f01c84148c049a39a735ebda82eac03e00112fd6a5710682767cff5361f7e819e53d8"
     "d3c3a2922e0d837aa6",
     "", "642f05c473c2cd79909f9a841e2f30a7", "0bf89b18180af97353ba198789c2b963", "c6be376fc7cd1301fd0a13adf3e7bffd",
     "b7243f4ae60440a49b3f8cab3c1fba07", "47d29e6666af1b7dd450d571233085d7a9866e4d49d2645e2df975489521232b",
     "3313c5cefc361d27fb16847a91c2a73b766ffa90a4839122a9b70a2f6bd1d6df"},
    {"server", "", "626e0cdc7b14c9db3e52a0b1b3a768c98e37852d5db30febe0497b14eae8c254",
     "07adb3db6bc623d3399726bfdbfd3d15a58ea776ab8a308b00392621291f9633",
     "b6a4fc8dbb629d4ba51d6f91ed1532cf87adec98f25dd153a75accafafedec16",
     "04f88fb71c99bfffaea370966b7eb99cd4be0ff1a7d335caac4211c4afd855e2e15a873b298503ad8ba1d9cbb9a392d2ba309b48bfd7879a"
     "efd0f2cea6009763b0",
     "040c269d6be017dccb15182ac6bfcd9e2a14de019dd587eaf4bdfd353f031101e7cca177f8eb362a6e83e7d5e729c0732e1b528879c086f3"
     "9ba0f31a9661bd34db",
     "0445ee233b8ecb51ebd6e7da3f307e88a1616bae2166121221fdc0dadb986afaf3ec8a988dc9c626fa3b99f58a7ca7c9b844bb3e8dd9554a"
     "afc5b53813504c1cbe",
     "", "005184ff460da2ce59062c87733c299c", "3521297d736598fc0a1127600efa1afb", "f3da53604f0aeecea5a33be7bddf6edf",
     "9e3f86848736f159bd92b6e107ec6799", "bc9f9bbe99f26d0b2260e6456e05a86196a3307ec6663a18bf6ac825736533b2",
     "c2370e1bf813b086dff0d834e74425a06e6390f48f5411900276dcccc5a297ec"},
    {"", "", "7bf46c454b4c1b25799527d896508afd5fc62ef4ec59db1efb49113063d70cca",
     "8cef65df64bb2d0f83540c53632de911b5b24b3eab6cc74a97609fd659e95473",
     "d7a66f64074a84652d8d623a92e20c9675c61cb5b4f6a0063e4648a2fdc02d53",
     "04a65b367a3f613cf9f0654b1b28a1e3a8a40387956c8ba6063e8658563890f46ca1ef6a676598889fc28de2950ab8120b79a5ef1ea4c9f4"
     "4bc98f585634b46d66",
     "04589f13218822710d98d8b2123a079041052d9941b9cf88c6617ddb2fcc0494662eea8ba6b64692dc318250030c6af045cb738bc81ba35b"
     "043c3dcb46adf6f58d",
     "041a3c03d51b452537ca2a1fea6110353c6d5ed483c4f0f86f4492ca3f378d40a994b4477f93c64d928edbbcd3e85a7c709b7ea73ee97986"
     "ce3d1438e135543772",
     "", "fc6374762ba5cf11f4b2caa08b2cd1b9", "907ae0e26e8d6234318d91583cd74c86", "5dbd2f477166b7fb6d61febbd77a5563",
     "7689b4654407a5faeffdc8f18359d8a3", "dfb4db8d48ae5a675963ea5e6c19d98d4ea028d8e898dad96ea19a80ade95dca",
     "d0f0609d1613138d354f7e95f19fb556bf52d751947241e8c7118df5ef0ae175"},
};

TEST(Spake2, RfcVectorsForBothRoles) {
  for (const RfcVector& v : kRfc) {
    SCOPED_TRACE(std::string("A='") + v.id_a + "', B='" + v.id_b + "'");
    const auto w = Bytes<32>(v.w);
    auto a = Spake2::StartWith(Spake2::Role::kA, v.id_a, v.id_b, w, Bytes<32>(v.x));
    auto b = Spake2::StartWith(Spake2::Role::kB, v.id_a, v.id_b, w, Bytes<32>(v.y));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(netx::Hex(a->Share()), v.pa);
    EXPECT_EQ(netx::Hex(b->Share()), v.pb);
    auto from_a = a->Finish(b->Share(), {});
    auto from_b = b->Finish(a->Share(), {});
    ASSERT_TRUE(from_a && from_b);
    for (const SpakeOutcome* o : {&*from_a, &*from_b}) {
      EXPECT_EQ(netx::Hex(o->k), v.k);
      if (*v.tt != '\0') {
        EXPECT_EQ(Hex(o->tt), v.tt);
      }
      EXPECT_EQ(Sha256Hex(o->tt), std::string(v.ke) + v.ka);
      EXPECT_EQ(netx::Hex(o->ke), v.ke);
      EXPECT_EQ(netx::Hex(o->ka), v.ka);
      EXPECT_EQ(netx::Hex(o->kca), v.kca);
      EXPECT_EQ(netx::Hex(o->kcb), v.kcb);
      EXPECT_EQ(netx::Hex(o->ca), v.ca);
      EXPECT_EQ(netx::Hex(o->cb), v.cb);
    }
  }
}

// This program's pairing: code "1234", exporter value 00 01 .. 1f, the
// dialler as A and the accepting side as B with their identities.
TEST(Spake2, PairingValues) {
  std::array<uint8_t, kEkmSize> ekm;
  for (size_t i = 0; i < ekm.size(); ++i) ekm[i] = static_cast<uint8_t>(i);
  const SpakeScalar w = CodeScalar("1234");
  EXPECT_EQ(netx::Hex(w), "04520b3ff737833e9c55f30680241d185037673c5c3e545c3e48019cb15c7bba");
  EXPECT_EQ(CodeScalar("12 34"), w) << "the code is normalised first";
  EXPECT_NE(CodeScalar("1235"), w);

  auto a = Spake2::StartWith(Spake2::Role::kA, kSpakeClientId, kSpakeServerId, w,
                             Bytes<32>("2d711642b726b04401627ca9fbac32f5c8530fb1903cc4db02258717921a4881"));
  auto b = Spake2::StartWith(Spake2::Role::kB, kSpakeClientId, kSpakeServerId, w,
                             Bytes<32>("a1fce4363854ff888cff4b8e7875d600c2682390412a8cf79b37d0b11148b0fa"));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(
      netx::Hex(a->Share()),
      "04df5f6bfdddf8f4beb6abff2495b1d1dbf2bb3bd101ecb37ff76dbed84a2a4925c4a6a89e00dd7f50c3cb9f2f577ba811669da1c12"
      "6ef696a3c566f574c8f15b2");
  EXPECT_EQ(
      netx::Hex(b->Share()),
      "04f8ab3520dd3d40ae89e42082637682e6fa7631b1c5c5623a4090203fb87733dc4ed9474c235edc7a212d9da87c5fcfab947865a0f"
      "388660f88a71e6ca227c0bb");
  auto from_a = a->Finish(b->Share(), ekm);
  auto from_b = b->Finish(a->Share(), ekm);
  ASSERT_TRUE(from_a && from_b);
  for (const SpakeOutcome* o : {&*from_a, &*from_b}) {
    EXPECT_EQ(netx::Hex(o->ca), "d6d52563dece6f21be566cfcfaf916654d4bc156196ab3668ffa20c4123e538e");
    EXPECT_EQ(netx::Hex(o->cb), "7918bd140b84c8fd59680d0bd9ecfe163bf1b1499df4c4d1167b96b2486ea27a");
  }
  // The exporter value binds the confirmations to one TLS session.
  std::array<uint8_t, kEkmSize> other = ekm;
  other[0] ^= 1;
  EXPECT_NE(a->Finish(b->Share(), other)->ca, from_a->ca);

  Nonce nc;
  nc.fill(0x11);
  EXPECT_EQ(netx::Hex(NonceCommit(nc)), "22fa376521e9e067d34a9b1688c57d3d3add9fd1fa97c74f46e86af8b295de08");
}

TEST(Spake2, FreshSecretsEveryTime) {
  const SpakeScalar w = CodeScalar("4821");
  auto a1 = Spake2::Start(Spake2::Role::kA, kSpakeClientId, kSpakeServerId, w);
  auto a2 = Spake2::Start(Spake2::Role::kA, kSpakeClientId, kSpakeServerId, w);
  auto b = Spake2::Start(Spake2::Role::kB, kSpakeClientId, kSpakeServerId, w);
  ASSERT_TRUE(a1 && a2 && b);
  EXPECT_NE(a1->Share(), a2->Share());
  auto x = a1->Finish(b->Share(), {});
  auto y = b->Finish(a1->Share(), {});
  ASSERT_TRUE(x && y);
  EXPECT_EQ(x->ca, y->ca);
  EXPECT_EQ(x->cb, y->cb);
  // Another code on one side: the confirmations differ.
  auto wrong = Spake2::Start(Spake2::Role::kB, kSpakeClientId, kSpakeServerId, CodeScalar("4822"));
  ASSERT_TRUE(wrong);
  EXPECT_NE(a1->Finish(wrong->Share(), {})->ca, wrong->Finish(a1->Share(), {})->ca);
}

TEST(Spake2, WireFormOfAShare) {
  auto a = Spake2::Start(Spake2::Role::kA, kSpakeClientId, kSpakeServerId, CodeScalar("1234"));
  ASSERT_TRUE(a);
  const std::string good = netx::Hex(a->Share());
  std::string upper = good;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string off_curve = good;
  off_curve.back() = off_curve.back() == '0' ? '1' : '0';
  struct Case {
    const char* name;
    std::string hex;
    bool ok;
  } cases[] = {
      {"lower case", good, true},
      {"upper case", upper, true},
      {"compressed M", "02886e2f97ace46e55ba9dd7242579f2993b64e16ef3dcab95afd497333d8fa12f", false},
      {"compressed form of the share", (a->Share()[64] & 1 ? "03" : "02") + good.substr(2, 64), false},
      {"off the curve", off_curve, false},
      {"too short", good.substr(0, 128), false},
      {"too long", good + "00", false},
      {"not hexadecimal", "04" + std::string(128, 'g'), false},
      {"hybrid prefix", "06" + good.substr(2), false},
      {"point at infinity", "00", false},
      {"zeros", "04" + std::string(128, '0'), false},
      {"empty", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseSpakeHex(c.hex).has_value(), c.ok) << c.name;
}

// An attacker that answers a dialler with a share of its own (made with the
// code it guessed) and gets the dialler's confirmation can test every code
// offline: only the code it put into its share ever matches.
TEST(Spake2, AnAttackerConfirmsOnlyTheCodeItPutIntoItsShare) {
  std::array<uint8_t, kEkmSize> ekm{};
  ekm.fill(0x5a);
  const std::string right = "7306", guess = "0420";
  const auto y = Bytes<32>("a1fce4363854ff888cff4b8e7875d600c2682390412a8cf79b37d0b11148b0fa");
  auto dialler = Spake2::Start(Spake2::Role::kA, kSpakeClientId, kSpakeServerId, CodeScalar(right));
  ASSERT_TRUE(dialler);
  // The attacker's view of one exchange: it knows y, its own share Y, the
  // dialler's share X and the dialler's confirmation cA, and computes cA for
  // any code as the w of its side.
  auto attack = [&](const std::string& in_share) {
    auto attacker = Spake2::StartWith(Spake2::Role::kB, kSpakeClientId, kSpakeServerId, CodeScalar(in_share), y);
    EXPECT_TRUE(attacker);
    auto heard = dialler->Finish(attacker->Share(), ekm);
    EXPECT_TRUE(heard);
    return [&dialler, &ekm, &y, share = attacker->Share(), ca = heard->ca](const std::string& code) {
      auto o =
          SpakeFinish(SpakeRole::kB, kSpakeClientId, kSpakeServerId, CodeScalar(code), y, share, dialler->Share(), ekm);
      return o && o->ca == ca;
    };
  };
  // A share made with a wrong guess: no code at all confirms, the right one
  // included.
  auto confirms = attack(guess);
  std::vector<std::string> matches;
  for (int i = 0; i < 10000; ++i) {
    const std::string code = base::Sprintf("%04d", i);
    if (confirms(code)) matches.push_back(code);
  }
  EXPECT_TRUE(matches.empty()) << matches.front();
  // A share made with the right code: that code confirms, as it must.
  auto lucky = attack(right);
  EXPECT_TRUE(lucky(right));
  EXPECT_FALSE(lucky(guess));
}

}  // namespace
}  // namespace netx
