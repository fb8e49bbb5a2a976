// The reconnect loop of a lost link, and the dial of one saved peer.
#include <algorithm>
#include <chrono>

#include "app/dial/dialler.h"
#include "app/settings/texts.h"

namespace app::dial {

void Dialler::Redial(std::stop_token ctx, const std::string& id, const std::string& name, const std::string& address,
                     bool alone) {
  {
    std::lock_guard lock(mu_);
    if (redialing_[id]) return;
    redialing_[id] = true;
  }
  struct Unmark {
    Dialler* d;
    const std::string& id;
    ~Unmark() {
      std::lock_guard lock(d->mu_);
      d->redialing_.erase(id);
    }
  } unmark{this, id};

  const settings::Timing& t = o_.Timing;
  // The node whose id sorts first dials back first, so that two nodes that
  // lost their link do not meet with two links.
  base::Duration wait = (alone || settings::MinID(id_, id) == id_) ? t.redial_first : t.redial_second;
  std::vector<std::string> addrs;
  settings_.Config()->Read([&](const config::Config& c) {
    if (auto it = c.peers.find(id); it != c.peers.end() && !it->second.addr.empty() && it->second.addr != address) {
      addrs.push_back(it->second.addr);
    }
  });
  addrs.push_back(address);

  const auto begin = std::chrono::steady_clock::now();
  for (size_t attempt = 0; std::chrono::steady_clock::now() - begin < t.redial_for; ++attempt) {
    if (!settings::SleepCtx(ctx, wait)) return;
    if (links_.Has(id)) return;
    if (std::chrono::steady_clock::now() - begin > t.redial_for) return;
    DialPeer(id, name, addrs[attempt % addrs.size()]);
    wait = std::min<base::Duration>(wait * 2, t.redial_max);
  }
}

bool Dialler::Redialing(const std::string& id) {
  std::lock_guard lock(mu_);
  return redialing_.contains(id);
}

void Dialler::DialPeer(const std::string& id, const std::string& peer_name, const std::string& address) {
  if (id == id_ || address.empty() || links_.Has(id) || links_.HasListen(settings_.SettingsAddr(address)) ||
      settings_.Paused(id) || !settings_.AutoConnect()) {
    return;
  }
  host_.Spawn("dial", [this, peer_name, address](std::stop_token st) { ConnectTo(st, address, peer_name, false); });
}

}  // namespace app::dial
