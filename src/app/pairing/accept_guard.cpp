#include "app/pairing/accept_guard.h"

#include <algorithm>

#include "base/utf8.h"
#include "netx/socket.h"

namespace app::pairing {

int FailTable::Times::Within(const std::string& address, base::TimePoint now) {
  auto it = times.find(address);
  if (it == times.end()) return 0;
  std::erase_if(it->second, [&](base::TimePoint t) { return now - t >= kFailWindow; });
  if (it->second.empty()) {
    times.erase(it);
    return 0;
  }
  return static_cast<int>(it->second.size());
}

void FailTable::Times::Prune(base::TimePoint now) {
  for (auto it = times.begin(); it != times.end();) {
    std::erase_if(it->second, [&](base::TimePoint t) { return now - t >= kFailWindow; });
    it = it->second.empty() ? times.erase(it) : std::next(it);
  }
  // Sweep again once the table has doubled: the work stays linear overall.
  sweep_at = std::max<size_t>(64, times.size() * 2);
}

CodeAdmit FailTable::Admit(const std::string& address, CodeAttempt kind, base::TimePoint now) {
  if (Blocked(address, now)) return CodeAdmit::kBlocked;
  if (CodeLocked(now)) return CodeAdmit::kClosed;
  if (kind == CodeAttempt::kScan &&
      (scans_.Within(address, now) >= kMaxScanMissesPerIP || inWindow(now) >= kMaxFailsNodeWide - kRotateAfter)) {
    return CodeAdmit::kScanRefused;
  }
  return CodeAdmit::kTry;
}

bool FailTable::Blocked(const std::string& address, base::TimePoint now) {
  return fails_.Within(address, now) >= kMaxFailsPerIP;
}

std::optional<base::TimePoint> FailTable::BlockedUntil(const std::string& address, base::TimePoint now) {
  if (!Blocked(address, now)) return std::nullopt;
  // The block ends when fewer than kMaxFailsPerIP remain in the window.
  const auto& times = fails_.times.at(address);
  return times[times.size() - kMaxFailsPerIP] + kFailWindow;
}

int FailTable::inWindow(base::TimePoint now) {
  while (!recent_.empty() && now - recent_.front() >= kNodeFailWindow) recent_.pop_front();
  return static_cast<int>(recent_.size());
}

FailTable::Count FailTable::Record(const std::string& address, base::TimePoint now, CodeAttempt kind) {
  Times& table = kind == CodeAttempt::kScan ? scans_ : fails_;
  if (table.times.size() >= table.sweep_at) table.Prune(now);
  (void)table.Within(address, now);
  auto& times = table.times[address];
  times.push_back(now);
  // Only the newest kMaxFailsNodeWide times matter: the window is full when
  // the oldest of them is still within it.
  recent_.push_back(now);
  if (static_cast<int>(recent_.size()) > kMaxFailsNodeWide) recent_.pop_front();
  Count c{static_cast<int>(times.size()), total_};
  if (kind == CodeAttempt::kScan) return c;
  c.total = ++total_;
  if (c.total < share_) return c;
  total_ = 0;
  // The code has taken its share of guesses. Within the node-wide bound the
  // caller replaces it; past it the code closes for a while rather than be
  // replaced, since every new code is a fresh set of guesses for whoever
  // guesses from many addresses.
  const int in_window = inWindow(now);
  if (in_window >= kMaxFailsNodeWide) {
    locked_until_ = now + kCodeLockFor;
    c.locked = true;
  } else {
    c.renew = true;
    // The replacement's share is what the window still has room for: wrong
    // codes of earlier codes may fill it out of step with kRotateAfter (old
    // ones age out, scans count in it, the user made a code).
    share_ = std::min(kRotateAfter, kMaxFailsNodeWide - in_window);
  }
  return c;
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

}  // namespace app::pairing
