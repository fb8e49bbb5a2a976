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

std::optional<Mac> DecodeMac(std::string_view text) {
  Mac out{};
  if (!Unhex(text, out)) return std::nullopt;
  return out;
}

}  // namespace

std::string ModeKey(std::string_view mode, std::string_view secret, std::string_view group_key) {
  std::string key;
  if (mode == kModePass) {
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
