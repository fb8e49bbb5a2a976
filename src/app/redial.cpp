// Outgoing links: the dial of one address with the group proof, the common
// end of every successful dial, and the reconnect loop of a lost link.
#include <algorithm>
#include <chrono>

#include "app/link.h"
#include "base/format.h"
#include "i18n/i18n.h"
#include "netx/dial.h"
#include "netx/errors.h"
#include "netx/socket.h"
#include "ui/ui.h"

namespace app {

void Node::redial(std::stop_token ctx, const std::string& id, const std::string& name, const std::string& address,
                  bool alone) {
  {
    std::lock_guard lock(mu_);
    if (redialing_[id]) return;
    redialing_[id] = true;
  }
  struct Unmark {
    Node* n;
    const std::string& id;
    ~Unmark() {
      std::lock_guard lock(n->mu_);
      n->redialing_.erase(id);
    }
  } unmark{this, id};

  const Timing& t = o_.Timing;
  base::Duration wait = (alone || minID(id_, id) == id_) ? t.redial_first : t.redial_second;
  std::vector<std::string> addrs;
  cfg_->Read([&](const config::Config& c) {
    if (auto it = c.peers.find(id); it != c.peers.end() && !it->second.addr.empty() && it->second.addr != address) {
      addrs.push_back(it->second.addr);
    }
  });
  addrs.push_back(address);

  const auto begin = std::chrono::steady_clock::now();
  for (size_t attempt = 0; std::chrono::steady_clock::now() - begin < t.redial_for; ++attempt) {
    if (!sleepCtx(ctx, wait)) return;
    if (connected(id)) return;
    if (std::chrono::steady_clock::now() - begin > t.redial_for) return;
    dialPeer(ctx, id, name, addrs[attempt % addrs.size()]);
    wait = std::min<base::Duration>(wait * 2, t.redial_max);
  }
}

void Node::dialPeer(std::stop_token /*ctx*/, const std::string& id, const std::string& peer_name,
                    const std::string& address) {
  if (id == id_ || address.empty() || connected(id) || connectedAddr(address) || paused(id) || !autoConnect()) return;
  spawn("dial", [this, peer_name, address](std::stop_token st) { connectTo(st, address, peer_name, false); });
}

void Node::afterDial(std::stop_token ctx, std::shared_ptr<netx::Conn> conn, const proto::Intro& welcome,
                     const std::string& address) {
  if (welcome.id == id_) {
    conn->Close();
    return;
  }
  migrateName(welcome.id, welcome.name);
  auto [place, changed] = reconcileSide(welcome.name, welcome.id, welcome.peer_side, welcome.side_time);
  (void)changed;
  if (!welcome.one_time) rememberPeer(welcome.id, welcome.name, address);
  runLink(ctx, std::move(conn), welcome, true, place);
}

}  // namespace app
