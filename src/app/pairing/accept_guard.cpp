#include "app/pairing/accept_guard.h"

#include <algorithm>

#include "base/utf8.h"
#include "netx/socket.h"

namespace app {

std::string CanonicalIP(std::string_view address) {
  std::string host = netx::HostOf(address);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const std::string lower = base::utf8::LowerASCII(host);
  for (std::string_view prefix : {"::ffff:", "0:0:0:0:0:ffff:"}) {
    if (!std::string_view(lower).starts_with(prefix)) continue;
    std::string_view rest = std::string_view(lower).substr(prefix.size());
    // Only the dotted form: "::ffff:1.2.3.4".
    if (rest.find('.') != std::string_view::npos && rest.find(':') == std::string_view::npos) return std::string(rest);
  }
  return lower;
}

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
  if (c.total < kRotateAfter) return c;
  total_ = 0;
  // The code has taken its share of guesses. Within the node-wide bound the
  // caller replaces it; past it the code closes for a while rather than be
  // replaced, since every new code is a fresh set of guesses for whoever
  // guesses from many addresses.
  if (inWindow(now) >= kMaxFailsNodeWide) {
    locked_until_ = now + kCodeLockFor;
    c.locked = true;
  } else {
    c.renew = true;
  }
  return c;
}

uint64_t IncomingTable::Add(const std::string& address, std::stop_source stop, std::vector<std::stop_source>& drop) {
  if (auto it = by_address_.find(address);
      it != by_address_.end() && it->second.size() >= static_cast<size_t>(kMaxIncomingPerIP)) {
    dropOldest(address, drop);
  }
  if (entries_.size() >= static_cast<size_t>(kMaxIncoming)) {
    // The address holding the most gives way; among equals the one whose
    // connection is oldest, so a steady stream cannot pin a newcomer.
    const std::string* most = nullptr;
    size_t held = 0;
    uint64_t oldest = 0;
    for (const auto& [addr, tickets] : by_address_) {
      if (tickets.size() > held || (tickets.size() == held && *tickets.begin() < oldest)) {
        most = &addr;
        held = tickets.size();
        oldest = *tickets.begin();
      }
    }
    if (most != nullptr) dropOldest(std::string(*most), drop);
  }
  const uint64_t ticket = next_++;
  entries_[ticket] = Entry{address, std::move(stop)};
  by_address_[address].insert(ticket);
  return ticket;
}

void IncomingTable::dropOldest(const std::string& address, std::vector<std::stop_source>& drop) {
  auto it = by_address_.find(address);
  if (it == by_address_.end() || it->second.empty()) return;
  const uint64_t ticket = *it->second.begin();
  drop.push_back(entries_[ticket].stop);
  Remove(ticket);
}

void IncomingTable::Remove(uint64_t ticket) {
  auto it = entries_.find(ticket);
  if (it == entries_.end()) return;
  auto addr = by_address_.find(it->second.address);
  if (addr != by_address_.end()) {
    addr->second.erase(ticket);
    if (addr->second.empty()) by_address_.erase(addr);
  }
  entries_.erase(it);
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
