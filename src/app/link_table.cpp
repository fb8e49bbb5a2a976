// The table of live links with the rule for two links to one peer, and the
// records with which this node introduces itself.
#include <array>
#include <chrono>

#include "app/link.h"
#include "base/format.h"
#include "proto/msg.h"
#include "ui/ui.h"

namespace app {

bool Node::registerLink(const LinkRef& l, const std::function<void()>& add) {
  std::lock_guard lock(mu_);
  // After the farewells of the stop no new link starts.
  if (stopping_) return false;
  if (auto it = links_.find(l->id); it != links_.end() && it->second != l) {
    LinkRef old = it->second;
    // Both nodes apply the same rule to the same pair of links, so both keep
    // the same connection: a newer link of the same dialler wins; otherwise
    // the link dialled by the node whose id sorts first.
    bool new_wins = true;
    if (old->dialer != l->dialer) {
      const bool me_smaller = minID(id_, l->id) == id_;
      new_wins = l->dialer == me_smaller;
    }
    if (!new_wins) return false;
    old->replaced.store(true);
    if (!old->isDone()) {
      // Written on a task of its own: the node lock is never held while a
      // connection is written.
      auto farewell = [old](std::stop_token) {
        const proto::Msg bye = byeMsg(kByeReplaced);
        auto written = old->c->WriteMsgs(std::span<const proto::Msg>(&bye, 1));
        if (!written) ui::Debugf("'%s' farewell: %v", old->shown, written.error());
        old->close();
      };
      if (!link_tasks_.Go("replaced farewell", farewell)) old->close();
    }
  }
  links_[l->id] = l;
  add();
  return true;
}

void Node::closeWithFarewell(const LinkRef& l, std::string_view reason, base::Duration limit) {
  // A link this node said goodbye to is not redialled from here either.
  l->bye.store(true);
  if (!l->queueFarewell(reason)) {
    l->close();
    return;
  }
  // Closing at once would race the writer (and a close with the peer's
  // frames still unread resets the connection under the farewell): wait for
  // the peer to take it and end the link, within the limit.
  auto wait = [l, limit](std::stop_token) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!l->isDone() && std::chrono::steady_clock::now() < until) {
      base::SleepCtx({}, std::chrono::milliseconds(5));
    }
    l->close();
  };
  if (!link_tasks_.Go("farewell", wait)) l->close();
}

void Node::unregisterLink(const Link* l) {
  std::lock_guard lock(mu_);
  if (auto it = links_.find(l->id); it != links_.end() && it->second.get() == l) links_.erase(it);
}

LinkRef Node::linkOf(const std::string& id) {
  std::lock_guard lock(mu_);
  auto it = links_.find(id);
  return it == links_.end() ? nullptr : it->second;
}

bool Node::connected(const std::string& id) {
  std::lock_guard lock(mu_);
  return links_.contains(id);
}

bool Node::connectedAddr(const std::string& addr) {
  int64_t port = 0;
  cfg_->Read([&](const config::Config& c) { port = c.port; });
  const std::string want = withPort(addr, static_cast<int>(port));
  std::lock_guard lock(mu_);
  for (auto& [_, l] : links_) {
    if (l->listen == want) return true;
  }
  return false;
}

void Node::broadcast(const proto::Msg& m) {
  std::lock_guard lock(mu_);
  for (auto& [_, l] : links_) l->Send(m);
}

bool Node::peerActiveWithin(base::Duration d) {
  const int64_t now = unixNow();
  const int64_t span = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  std::lock_guard lock(mu_);
  for (auto& [_, l] : links_) {
    int64_t at = l->peerActive.load();
    if (at != 0 && now - at < span) return true;
  }
  return false;
}

bool Node::redialing(const std::string& id) {
  std::lock_guard lock(mu_);
  return redialing_.contains(id);
}

proto::Intro Node::intro(const std::string& peer_name) {
  proto::Intro in;
  in.version = o_.Version;
  in.id = id_;
  in.port = port_;
  in.os = o_.OS;
  in.os_name = o_.OSName;
  if (o_.Monitors) in.monitors = o_.Monitors().Rects();
  in.started = started_;
  in.accept_input = allowRemote.load() && (!o_.Trusted || o_.Trusted());
  in.clip = o_.Clipboard != nullptr && clipShare.load();
  in.files = true;
  in.drag = dragReceive();
  in.drag_out = o_.Drag != nullptr && dragOn.load();
  in.arrange = static_cast<bool>(o_.ArrangeMonitors);
  in.offer = offerPurposes();
  in.one_time = oneTime();
  cfg_->Read([&](const config::Config& c) {
    in.name = c.name;
    in.group = c.group_id;
    in.swap_ctrl_cmd = config::On(c.mac_swap_ctrl_cmd);
    if (!peer_name.empty()) {
      if (auto it = c.layout.find(peer_name); it != c.layout.end()) in.peer_side = it->second;
      if (auto it = c.layout_time.find(peer_name); it != c.layout_time.end()) in.side_time = it->second;
    }
  });
  return in;
}

netx::Announce Node::announce() {
  netx::Announce a;
  a.id = id_;
  a.port = port_;
  a.version = o_.Version;
  a.os = o_.OS;
  a.started = started_;
  cfg_->Read([&](const config::Config& c) {
    a.name = c.name;
    a.group = c.group_id;
  });
  return a;
}

}  // namespace app
