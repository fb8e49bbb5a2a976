#include "app/node.h"

#include <algorithm>
#include <chrono>

#include "app/link.h"
#include "base/format.h"
#include "i18n/i18n.h"
#include "netx/codes.h"
#include "ui/ui.h"

namespace app {

Node::Node(std::stop_token ctx, Options o) : ctx_(ctx), o_(std::move(o)), cfg_(o_.Config), tasks_(ctx) {}

Node::~Node() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  if (o_.GUI) ui::SetTap({});
  tasks_.Stop();
  // Links end by their close; their tasks then leave on their own. A link
  // still starting finds the table closed and closes itself.
  for (auto& l : Links()) l->close();
  tasks_.Join();
  for (auto& l : Links()) l->close();
  link_tasks_.Join();
}

std::vector<LinkRef> Node::Links() {
  std::lock_guard lock(mu_);
  std::vector<LinkRef> out;
  for (auto& [_, l] : links_) out.push_back(l);
  return out;
}

void Node::spawn(std::string name, std::function<void(std::stop_token)> fn) {
  auto started = tasks_.Go(name, std::move(fn));
  if (!started) ui::Debugf("task %s: %v", name, started.error());
}

// ---- Settings accessors

namespace {

// Reports a save that failed; the change stays in memory either way.
void reportSave(const base::Result<void>& r) {
  if (!r) ui::Printf("⚠ 설정을 저장하지 못했습니다(%v).", r.error());
}

}  // namespace

std::string Node::name() const {
  std::string out;
  cfg_->Read([&](const config::Config& c) { out = c.name; });
  return out;
}

std::string Node::group() const {
  std::string out;
  cfg_->Read([&](const config::Config& c) { out = c.group_id; });
  return out;
}

bool Node::paused(const std::string& id) const {
  bool out = false;
  cfg_->Read([&](const config::Config& c) {
    auto it = c.paused.find(id);
    out = it != c.paused.end() && it->second;
  });
  return out;
}

void Node::setPaused(const std::string& id, bool on) {
  reportSave(cfg_->Update([&](config::Config& c) {
    if (on) {
      c.paused[id] = true;
    } else {
      c.paused.erase(id);
    }
  }));
}

bool Node::autoConnect() const {
  bool out = true;
  cfg_->Read([&](const config::Config& c) { out = config::On(c.auto_connect); });
  return out;
}

void Node::migrateName(const std::string& id, const std::string& new_name) {
  bool needed = false;
  cfg_->Read([&](const config::Config& c) {
    auto it = c.peers.find(id);
    needed = it != c.peers.end() && !it->second.name.empty() && it->second.name != new_name;
  });
  if (!needed) return;
  reportSave(cfg_->Update([&](config::Config& c) {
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

bool Node::oneTime() const { return o_.OneTime || o_.SelfPath.find("KestrelPass-once") != std::string::npos; }

bool Node::installedRun() const {
  // The install folder and the installed-copy test come with the install
  // operations; until they are bound no run counts as installed.
  return false;
}

void Node::rememberPeer(const std::string& id, const std::string& peer_name, const std::string& addr) {
  reportSave(cfg_->Update([&](config::Config& c) {
    for (auto it = c.peers.begin(); it != c.peers.end();) {
      if (it->first != id && it->second.name == peer_name) {
        c.paused.erase(it->first);
        it = c.peers.erase(it);
      } else {
        ++it;
      }
    }
    c.peers[id] = config::Peer{peer_name, addr};
  }));
}

std::string Node::placeText(const std::string& peer_name) const {
  std::string out;
  cfg_->Read([&](const config::Config& c) {
    if (auto it = c.layout.find(peer_name); it != c.layout.end()) out = it->second;
  });
  return out;
}

netx::Keys Node::keys() const {
  netx::Keys k;
  cfg_->Read([&](const config::Config& c) {
    k.code = c.pair_code;
    k.group = c.group_id;
    k.group_key = c.group_key;
  });
  if (oneTime()) k.code.clear();
  return k;
}

std::string Node::code() const {
  if (oneTime()) return {};
  std::string out;
  cfg_->Read([&](const config::Config& c) { out = c.pair_code; });
  return out;
}

// ---- Settings operations

void Node::SetKeepAwake(bool on) {
  reportSave(cfg_->Update([&](config::Config& c) {
    c.keep_peers_awake = on;
    c.keep_awake_set = true;
  }));
  keepAwakeOn.store(on);
  if (on && o_.KeepDisplayOn) o_.KeepDisplayOn();
}

void Node::SetClipShare(bool on) {
  reportSave(cfg_->Update([&](config::Config& c) { c.clip_share = on; }));
  clipShare.store(on);
  proto::Info info = capsInfo();
  info.clip = o_.Clipboard != nullptr && on;
  broadcast(infoMsg(info));
}

// ---- Small helpers

bool sleepCtx(std::stop_token ctx, base::Duration d) { return base::SleepCtx(ctx, d); }

std::string withPort(std::string_view address, int port) {
  if (netx::SplitHostPort(address)) return std::string(address);
  if (port == 0) port = 24850;
  std::string host(address);
  // An IPv6 host typed in brackets but without a port keeps one pair.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return host + ":" + std::to_string(port);
}

const std::string& minID(const std::string& a, const std::string& b) { return b < a ? b : a; }

std::string osKorean(std::string_view os) {
  if (os == "darwin") return "macOS";
  if (os == "windows") return "Windows";
  if (os == "linux") return "Linux";
  return std::string(os);
}

std::string latencyText(base::Duration d) {
  const double ms = static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(d).count()) / 1000.0;
  if (ms < 2) return i18n::Tf("%.1fms — 아주 좋음", ms);
  if (ms < 10) return i18n::Tf("%.1fms — 좋음", ms);
  if (ms < 30) return i18n::Tf("%.1fms — 보통 (유선 연결이면 더 빨라집니다)", ms);
  return i18n::Tf("%.0fms — 느림 (Wi-Fi 상태를 확인하거나 유선으로 연결하세요)", ms);
}

std::string durationText(base::Duration d) {
  const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  if (ns == 0) return "0s";
  if (ns % 1'000'000'000 == 0) return std::to_string(ns / 1'000'000'000) + "s";
  if (ns < 1'000'000'000) {
    if (ns % 1'000'000 == 0) return std::to_string(ns / 1'000'000) + "ms";
    return base::Sprintf("%vms", static_cast<double>(ns) / 1e6);
  }
  return base::Sprintf("%vs", static_cast<double>(ns) / 1e9);
}

int64_t unixNow() { return base::RealClock().UnixNano(); }

}  // namespace app
