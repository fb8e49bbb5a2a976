#include "app/settings/node_settings.h"

#include <mutex>
#include <set>
#include <string>

#include "app/settings/texts.h"
#include "netx/codes.h"
#include "term/term.h"

namespace app::settings {

bool FirstSaveFailure(const base::Error& err) {
  // A leaf lock; the set holds the few distinct failures of one run.
  static std::mutex mu;
  static std::set<std::string> said;  // Guarded by mu.
  std::lock_guard lock(mu);
  return said.insert(err.Text()).second;
}

void ReportSave(const base::Result<void>& r) {
  if (r) return;
  if (FirstSaveFailure(r.error())) {
    term::Printf("⚠ 설정을 저장하지 못했습니다(%v).", r.error());
  } else {
    term::Debugf("설정을 저장하지 못했습니다(%v).", r.error());
  }
}

std::string NodeSettings::Name() const {
  std::string out;
  cfg_->Read([&](const config::Config& c) { out = c.name; });
  return out;
}

std::string NodeSettings::Group() const {
  std::string out;
  cfg_->Read([&](const config::Config& c) { out = c.group_id; });
  return out;
}

int NodeSettings::Port() const {
  int64_t port = 0;
  cfg_->Read([&](const config::Config& c) { port = c.port; });
  return static_cast<int>(port);
}

bool NodeSettings::Paused(const std::string& id) const {
  bool out = false;
  cfg_->Read([&](const config::Config& c) {
    auto it = c.paused.find(id);
    out = it != c.paused.end() && it->second;
  });
  return out;
}

bool NodeSettings::Saved(const std::string& id) const {
  bool out = false;
  cfg_->Read([&](const config::Config& c) { out = c.peers.contains(id); });
  return out;
}

void NodeSettings::SetPaused(const std::string& id, bool on) {
  ReportSave(cfg_->Update([&](config::Config& c) {
    if (on) {
      c.paused[id] = true;
    } else {
      c.paused.erase(id);
    }
  }));
}

bool NodeSettings::AutoConnect() const {
  bool out = true;
  cfg_->Read([&](const config::Config& c) { out = config::On(c.auto_connect); });
  return out;
}

bool NodeSettings::CursorKeyOn() const {
  bool on = true;
  cfg_->Read([&](const config::Config& c) { on = config::On(c.cursor_key); });
  return on;
}

std::string NodeSettings::Code() const {
  if (one_time_) return {};
  std::string out;
  cfg_->Read([&](const config::Config& c) { out = c.pair_code; });
  return out;
}

std::string NodeSettings::TypedCode() const { return netx::NormalizeCode(Code()); }

std::string NodeSettings::NewCode() {
  const std::string code = netx::GenerateCode();
  ReportSave(cfg_->Update([&](config::Config& c) { c.pair_code = code; }));
  return code;
}

netx::Keys NodeSettings::Keys() const {
  netx::Keys k;
  cfg_->Read([&](const config::Config& c) {
    k.code = c.pair_code;
    k.group = c.group_id;
    k.group_key = c.group_key;
  });
  if (one_time_) k.code.clear();
  return k;
}

netx::Auth NodeSettings::GroupAuth() const {
  const netx::Keys k = Keys();
  netx::Auth auth;
  auth.mode = "group";
  auth.group = k.group;
  auth.group_key = k.group_key;
  return auth;
}

namespace {

// Drops the kept groups that no saved peer belongs to any more, the
// entries of peers no longer saved, and the current group from the kept
// ones.
void pruneGroups(config::Config& c) {
  std::erase_if(c.peer_groups, [&](const auto& kv) { return !c.peers.contains(kv.first) || kv.second == c.group_id; });
  std::erase_if(c.groups, [&](const auto& kv) {
    if (kv.first == c.group_id || kv.second.empty()) return true;
    for (const auto& [id, g] : c.peer_groups) {
      if (g == kv.first) return false;
    }
    return true;
  });
}

}  // namespace

netx::Auth NodeSettings::GroupAuthFor(const std::string& peer_id, const std::string& announced_group) const {
  netx::Auth auth = GroupAuth();
  cfg_->Read([&](const config::Config& c) {
    auto use = [&](const std::string& g) {
      if (g.empty()) return false;
      if (g == c.group_id) return true;  // the current group, already filled
      auto it = c.groups.find(g);
      if (it == c.groups.end() || it->second.empty()) return false;
      auth.group = it->first;
      auth.group_key = it->second;
      return true;
    };
    if (use(announced_group)) return;
    if (peer_id.empty()) return;
    if (auto it = c.peer_groups.find(peer_id); it != c.peer_groups.end()) (void)use(it->second);
  });
  return auth;
}

bool NodeSettings::KnowsGroup(const std::string& group) const {
  bool out = false;
  cfg_->Read(
      [&](const config::Config& c) { out = !group.empty() && (group == c.group_id || c.groups.contains(group)); });
  return out;
}

std::string NodeSettings::KeptGroupKey(const std::string& group) const {
  std::string out;
  cfg_->Read([&](const config::Config& c) {
    if (group.empty() || group == c.group_id) return;
    if (auto it = c.groups.find(group); it != c.groups.end()) out = it->second;
  });
  return out;
}

void NodeSettings::AdoptGroup(const proto::Intro& welcome) {
  if (welcome.group.empty() || welcome.group_key.empty()) return;
  ReportSave(cfg_->Update([&](config::Config& c) {
    if (c.group_id == welcome.group) {
      c.group_key = welcome.group_key;
      return;
    }
    joined_group_.store(true);
    // The peers saved in the group left behind stay in it, and this
    // computer keeps its key to reach them and to let them in.
    if (!c.group_id.empty() && !c.group_key.empty()) {
      for (const auto& [id, p] : c.peers) c.peer_groups.try_emplace(id, c.group_id);
      c.groups[c.group_id] = c.group_key;
    }
    c.groups.erase(welcome.group);
    c.group_id = welcome.group;
    c.group_key = welcome.group_key;
    pruneGroups(c);
  }));
}

std::string NodeSettings::SettingsAddr(const std::string& address) const { return WithPort(address, Port()); }

void NodeSettings::MigrateName(const std::string& id, const std::string& new_name) {
  bool needed = false;
  cfg_->Read([&](const config::Config& c) {
    auto it = c.peers.find(id);
    needed = it != c.peers.end() && !it->second.name.empty() && it->second.name != new_name;
  });
  if (!needed) return;
  ReportSave(cfg_->Update([&](config::Config& c) {
    auto it = c.peers.find(id);
    if (it == c.peers.end() || it->second.name.empty() || it->second.name == new_name) return;
    const std::string old = it->second.name;
    if (auto lay = c.layout.find(old); lay != c.layout.end()) {
      if (!c.layout.contains(new_name)) {
        c.layout[new_name] = lay->second;
        if (auto t = c.layout_time.find(old); t != c.layout_time.end()) c.layout_time[new_name] = t->second;
        if (auto s = c.layout_set.find(old); s != c.layout_set.end() && s->second) c.layout_set[new_name] = true;
      }
      c.layout.erase(old);
      c.layout_time.erase(old);
      c.layout_set.erase(old);
    }
    if (auto b = c.blocked.find(old); b != c.blocked.end()) {
      if (b->second) c.blocked[new_name] = true;
      c.blocked.erase(old);
    }
    it->second.name = new_name;
  }));
}

void NodeSettings::RememberPeer(const std::string& id, const std::string& peer_name, const std::string& addr,
                                const std::string& group) {
  ReportSave(cfg_->Update([&](config::Config& c) {
    for (auto it = c.peers.begin(); it != c.peers.end();) {
      if (it->first != id && it->second.name == peer_name) {
        c.paused.erase(it->first);
        it = c.peers.erase(it);
      } else {
        ++it;
      }
    }
    c.peers[id] = config::Peer{peer_name, addr};
    // A peer of the current group needs no entry; one linked in a kept
    // group is dialled in that group.
    if (!group.empty() && group != c.group_id && c.groups.contains(group)) {
      c.peer_groups[id] = group;
    } else {
      c.peer_groups.erase(id);
    }
    pruneGroups(c);
  }));
}

std::string NodeSettings::PlaceText(const std::string& peer_name) const {
  std::string out;
  cfg_->Read([&](const config::Config& c) {
    if (auto it = c.layout.find(peer_name); it != c.layout.end()) out = it->second;
  });
  return out;
}

proto::Info NodeSettings::ShutdownInfo() const {
  proto::Info info;
  cfg_->Read([&](const config::Config& c) {
    info.shutdown_all = c.shutdown_peers;
    info.shutdown_all_time = c.shutdown_peers_time;
  });
  return info;
}

bool NodeSettings::AdoptShutdownPeers(bool on, int64_t t, bool* changed) {
  bool cur = false;
  int64_t cur_t = 0;
  cfg_->Read([&](const config::Config& c) {
    cur = c.shutdown_peers;
    cur_t = c.shutdown_peers_time;
  });
  if (!(cur_t < t || (cur_t == t && on && !cur))) return false;
  ReportSave(cfg_->Update([&](config::Config& c) {
    c.shutdown_peers = on;
    c.shutdown_peers_time = t;
  }));
  if (changed != nullptr) *changed = on != cur;
  return true;
}

}  // namespace app::settings
