#include "app/webport/pass_table.h"

#include <span>

#include "netx/codes.h"

namespace app::webport {

std::string PassTable::Issue(const std::string& ip) {
  const netx::Nonce random = netx::NewNonce();
  std::string pass = netx::Hex(std::span<const uint8_t>(random.data(), 16));
  const base::TimePoint now = clock_.Now();
  std::lock_guard lock(mu_);
  std::erase_if(passes_, [&](const auto& kv) { return kv.second.ip == ip || now > kv.second.until; });
  passes_[pass] = Entry{ip, now + kPassTTL};
  return pass;
}

std::vector<std::string> PassTable::For(const std::string& ip) {
  const base::TimePoint now = clock_.Now();
  std::vector<std::string> out;
  std::lock_guard lock(mu_);
  for (const auto& [pass, e] : passes_) {
    if (e.ip == ip && e.until > now) out.push_back(pass);
  }
  return out;
}

void PassTable::Use(const std::string& pass) {
  std::lock_guard lock(mu_);
  passes_.erase(pass);
}

}  // namespace app::webport
