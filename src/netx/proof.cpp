#include "netx/proof.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <optional>

#include "netx/fixed_text.h"

namespace netx {
namespace {

using Mac = std::array<uint8_t, 32>;

Mac ComputeMac(std::string_view key, Role role, Ekm ekm) {
  std::string msg;
  msg.reserve(kProofPrefix.size() + kClientRole.size() + ekm.size());
  msg.append(kProofPrefix);
  msg.append(role == Role::kClient ? kClientRole : kServerRole);
  msg.append(reinterpret_cast<const char*>(ekm.data()), ekm.size());
  Mac mac{};
  unsigned len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const uint8_t*>(msg.data()), msg.size(),
       mac.data(), &len);
  OPENSSL_cleanse(msg.data(), msg.size());
  return mac;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<Mac> DecodeMac(std::string_view text) {
  if (text.size() != 64) return std::nullopt;
  Mac out{};
  for (size_t i = 0; i < out.size(); ++i) {
    int hi = HexDigit(text[2 * i]);
    int lo = HexDigit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return out;
}

}  // namespace

std::string ModeKey(std::string_view mode, std::string_view secret, std::string_view group_key) {
  std::string key;
  if (mode == kModeCode) {
    key.append(kCodeKeyPrefix);
    key.append(NormalizeCode(secret));
  } else if (mode == kModePass) {
    key.append(kPassKeyPrefix);
    key.append(secret);
  } else if (mode == kModeInvite) {
    key.append(kInviteKey);
  } else if (mode == kModeRequest) {
    key.append(kRequestKey);
  } else {
    key.append(kGroupKeyPrefix);
    key.append(group_key);
  }
  return key;
}

std::string MakeProof(std::string_view key, Role role, Ekm ekm) {
  Mac mac = ComputeMac(key, role, ekm);
  return Hex(mac);
}

bool CheckProof(std::string_view key, Role role, Ekm ekm, std::string_view received) {
  std::optional<Mac> got = DecodeMac(received);
  if (!got) return false;
  Mac want = ComputeMac(key, role, ekm);
  return CRYPTO_memcmp(want.data(), got->data(), want.size()) == 0;
}

}  // namespace netx
