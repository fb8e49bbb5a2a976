#include "app/dial/seen_peers.h"

#include <algorithm>

#include "netx/socket.h"

namespace app::dial {

namespace {

// Most seen peers at any time: a new one past it displaces the entries that
// no longer count, or else the one heard from longest ago.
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
      auto oldest = std::min_element(found_.begin(), found_.end(),
                                     [](const auto& a, const auto& b) { return a.second.at < b.second.at; });
      found_.erase(oldest);
    }
  }
  found_[f.id] = Entry{f, now};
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

std::string SeenPeers::NameAt(const std::string& host) {
  std::lock_guard lock(mu_);
  // The report heard last: an earlier run of that computer, or the name
  // it had before a rename, may still be in the table.
  const Entry* latest = nullptr;
  for (const auto& [_, e] : found_) {
    if (netx::HostOf(e.found.addr) == host && (latest == nullptr || e.at > latest->at)) latest = &e;
  }
  return latest != nullptr ? latest->found.name : host;
}

}  // namespace app::dial
