// The computers discovery reported, and the activity log's tap.
#include "app/activity.h"
#include "app/link.h"
#include "i18n/i18n.h"

namespace app {

namespace {

// Past this many seen peers, entries that no longer count are dropped, so
// forged discovery replies cannot grow the table without end.
constexpr size_t kMaxSeen = 256;

}  // namespace

void Node::remember(const netx::Found& f) {
  const base::TimePoint now = clock().Now();
  std::lock_guard lock(mu_);
  if (found_.size() >= kMaxSeen && !found_.contains(f.id)) {
    std::erase_if(found_, [&](const auto& kv) { return now - kv.second.at > kSeenTTL; });
  }
  found_[f.id] = SeenPeer{f, now};
}

std::optional<netx::Found> Node::seen(const std::string& id) {
  const base::TimePoint now = clock().Now();
  std::lock_guard lock(mu_);
  auto it = found_.find(id);
  if (it == found_.end() || now - it->second.at > kSeenTTL) return std::nullopt;
  return it->second.found;
}

std::pair<std::string, std::string> Node::addrOf(const std::string& id) {
  if (auto f = seen(id)) return {f->addr, f->name};
  std::pair<std::string, std::string> out;
  cfg_->Read([&](const config::Config& c) {
    if (auto it = c.peers.find(id); it != c.peers.end()) out = {it->second.addr, it->second.name};
  });
  return out;
}

void Node::tapLine(std::string_view line) {
  if (auto entry = activityOf(line, i18n::Current().Code() == "ko")) acts_->add(entry->first, entry->second);
}

std::vector<Activity> Node::ActivitySince(int64_t seq) const { return acts_->since(seq); }

}  // namespace app
