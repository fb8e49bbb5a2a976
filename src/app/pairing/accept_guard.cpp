#include "app/pairing/accept_guard.h"

#include <algorithm>

#include "base/utf8.h"
#include "netx/socket.h"

namespace app {

bool FailTable::Blocked(const std::string& address, base::TimePoint now) {
  auto it = fails_.find(address);
  if (it == fails_.end()) return false;
  auto& times = it->second;
  std::erase_if(times, [&](base::TimePoint t) { return now - t >= kFailWindow; });
  if (times.empty()) {
    fails_.erase(it);
    return false;
  }
  return static_cast<int>(times.size()) >= kMaxFailsPerIP;
}

FailTable::Count FailTable::Record(const std::string& address, base::TimePoint now) {
  if (fails_.size() >= sweep_at_) Prune(now);
  auto& times = fails_[address];
  std::erase_if(times, [&](base::TimePoint t) { return now - t >= kFailWindow; });
  times.push_back(now);
  Count c{static_cast<int>(times.size()), ++total_};
  if (c.total >= kRotateAfter) total_ = 0;
  // Only the newest kMaxFailsNodeWide times matter: they close code pairing
  // when the oldest of them is still within the window.
  recent_.push_back(now);
  if (static_cast<int>(recent_.size()) > kMaxFailsNodeWide) recent_.pop_front();
  if (static_cast<int>(recent_.size()) == kMaxFailsNodeWide && now - recent_.front() < kNodeFailWindow &&
      !CodeLocked(now)) {
    locked_until_ = now + kCodeLockFor;
    recent_.clear();
    c.locked = true;
  }
  return c;
}

void FailTable::Prune(base::TimePoint now) {
  for (auto it = fails_.begin(); it != fails_.end();) {
    std::erase_if(it->second, [&](base::TimePoint t) { return now - t >= kFailWindow; });
    it = it->second.empty() ? fails_.erase(it) : std::next(it);
  }
  // Sweep again once the table has doubled: the work stays linear overall.
  sweep_at_ = std::max<size_t>(64, fails_.size() * 2);
}

bool NoticeTable::Due(const std::string& key, base::TimePoint now, base::Duration every) {
  if (at_.size() >= sweep_at_) {
    std::erase_if(at_, [&](const auto& kv) { return now - kv.second > every; });
    sweep_at_ = std::max<size_t>(64, at_.size() * 2);
  }
  auto it = at_.find(key);
  if (it != at_.end() && now - it->second <= every) return false;
  at_[key] = now;
  return true;
}

}  // namespace app
