#include "app/dial/seen_peers.h"

#include "netx/socket.h"

namespace app {

namespace {

// Past this many seen peers, entries that no longer count are dropped, so
// forged discovery replies cannot grow the table without end.
constexpr size_t kMaxSeen = 256;

}  // namespace

void SeenPeers::Remember(const netx::Found& f) {
  const base::TimePoint now = clock().Now();
  std::lock_guard lock(mu_);
  if (found_.size() >= kMaxSeen && !found_.contains(f.id)) {
    std::erase_if(found_, [&](const auto& kv) { return now - kv.second.at > kSeenTTL; });
  }
  found_[f.id] = Entry{f, now};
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
  for (const auto& [_, e] : found_) {
    if (netx::HostOf(e.found.addr) == host) return e.found.name;
  }
  return host;
}

}  // namespace app
