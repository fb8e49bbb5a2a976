// The reconnect loop of a lost link, and the dial of one saved peer.
#include <algorithm>
#include <chrono>

#include "app/dial/dialler.h"
#include "app/settings/texts.h"

namespace app::dial {

void Dialler::Redial(std::stop_token ctx, const std::string& id, const std::string& name, const std::string& address,
                     bool alone) {
  if (!markRedialing(id)) return;
  redialRounds(ctx, id, name, address, alone);
  unmarkRedialing(id);
}

void Dialler::LinkEnded(const std::string& id, const std::string& name, const std::string& address, AfterEnd then) {
  // The mark is set here, before the task starts, so that a redial is
  // visible (Redialing) as soon as the end is counted.
  if (then == AfterEnd::kRedial && markRedialing(id)) {
    if (!host_.Spawn("redial", [this, id, name, address](std::stop_token st) {
          redialRounds(st, id, name, address, false);
          unmarkRedialing(id);
        })) {
      unmarkRedialing(id);
    }
  }
  std::lock_guard lock(mu_);
  ++link_ends_;
}

bool Dialler::markRedialing(const std::string& id) {
  std::lock_guard lock(mu_);
  return redialing_.emplace(id, true).second;
}

void Dialler::unmarkRedialing(const std::string& id) {
  std::lock_guard lock(mu_);
  redialing_.erase(id);
}

void Dialler::redialRounds(std::stop_token ctx, const std::string& id, const std::string& name,
                           const std::string& address, bool alone) {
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

  base::Clock& clk = clock();
  const base::TimePoint begin = clk.Now();
  for (size_t attempt = 0; clk.Now() - begin < t.redial_for; ++attempt) {
    if (!clk.Sleep(ctx, wait)) return;
    if (links_.Has(id)) return;
    if (clk.Now() - begin > t.redial_for) return;
    DialPeer(id, name, addrs[attempt % addrs.size()]);
    wait = std::min<base::Duration>(wait * 2, t.redial_max);
  }
}

bool Dialler::Redialing(const std::string& id) {
  std::lock_guard lock(mu_);
  return redialing_.contains(id);
}

uint64_t Dialler::LinkEnds() {
  std::lock_guard lock(mu_);
  return link_ends_;
}

void Dialler::DialPeer(const std::string& id, const std::string& peer_name, const std::string& address) {
  if (id == id_ || address.empty() || links_.Has(id) || links_.HasListen(settings_.SettingsAddr(address)) ||
      settings_.Paused(id) || !settings_.AutoConnect()) {
    return;
  }
  spawnPeerDial([this, id, peer_name, address](std::stop_token st) { ConnectTo(st, address, peer_name, false, id); });
}

void Dialler::spawnPeerDial(std::function<void(std::stop_token)> fn) {
  {
    std::lock_guard lock(mu_);
    ++peer_dials_;
  }
  const bool started = host_.Spawn("dial", [this, fn = std::move(fn)](std::stop_token st) {
    fn(st);
    std::lock_guard lock(mu_);
    --peer_dials_;
  });
  if (!started) {
    std::lock_guard lock(mu_);
    --peer_dials_;
  }
}

int Dialler::PeerDials() {
  std::lock_guard lock(mu_);
  return peer_dials_;
}

}  // namespace app::dial
