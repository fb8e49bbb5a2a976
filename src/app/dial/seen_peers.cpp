#include "app/dial/seen_peers.h"

#include <algorithm>

#include "netx/socket.h"

namespace app::dial {

namespace {

// Most seen peers at any time: a new one past it displaces the entries that
// no longer count, or else the one first seen last.
constexpr size_t kMaxSeen = 256;
// Up to this many entries stay even when they no longer count (their names
// still name hosts); past it Prune drops those.
constexpr size_t kKeepSeen = 64;

}  // namespace

void SeenPeers::Remember(const netx::Found& f) {
  const base::TimePoint now = clock().Now();
  std::lock_guard lock(mu_);
  if (found_.size() >= kMaxSeen && !found_.contains(f.id)) {
    std::erase_if(found_, [&](const auto& kv) { return now - kv.second.at > kSeenTTL; });
    if (found_.size() >= kMaxSeen) {
      auto newest = std::max_element(found_.begin(), found_.end(),
                                     [](const auto& a, const auto& b) { return a.second.first < b.second.first; });
      found_.erase(newest);
    }
  }
  auto [it, made] = found_.try_emplace(f.id);
  if (made) it->second.first = ++made_;
  it->second.found = f;
  it->second.at = now;
}

void SeenPeers::Prune() {
  const base::TimePoint now = clock().Now();
  std::lock_guard lock(mu_);
  if (found_.size() <= kKeepSeen) return;
  std::erase_if(found_, [&](const auto& kv) { return now - kv.second.at > kSeenTTL; });
}

size_t SeenPeers::Size() {
  std::lock_guard lock(mu_);
  return found_.size();
}

std::optional<netx::Found> SeenPeers::Find(const std::string& id) {
  const base::TimePoint now = clock().Now();
  std::lock_guard lock(mu_);
  auto it = found_.find(id);
  if (it == found_.end() || now - it->second.at > kSeenTTL) return std::nullopt;
  return it->second.found;
}

std::vector<netx::Found> SeenPeers::Present() {
  const base::TimePoint now = clock().Now();
  std::lock_guard lock(mu_);
  std::vector<netx::Found> out;
  for (const auto& [_, e] : found_) {
    if (now - e.at <= kSeenTTL) out.push_back(e.found);
  }
  return out;
}

std::vector<netx::Found> SeenPeers::PresentOldestFirst() {
  const base::TimePoint now = clock().Now();
  std::vector<const Entry*> present;
  std::lock_guard lock(mu_);
  for (const auto& [_, e] : found_) {
    if (now - e.at <= kSeenTTL) present.push_back(&e);
  }
  std::sort(present.begin(), present.end(), [](const Entry* a, const Entry* b) { return a->first < b->first; });
  std::vector<netx::Found> out;
  out.reserve(present.size());
  for (const Entry* e : present) out.push_back(e->found);
  return out;
}

std::string SeenPeers::NameAt(const std::string& host) {
  std::lock_guard lock(mu_);
  for (const auto& [_, e] : found_) {
    if (netx::HostOf(e.found.addr) == host) return e.found.name;
  }
  return host;
}

}  // namespace app::dial
