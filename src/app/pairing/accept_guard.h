// The bookkeeping of the accept path that outlives one connection: wrong
// pairing codes per address (a sliding window that blocks an address) and
// node-wide (which changes the code), and the once-a-minute notices per
// address. Plain tables without a lock of their own: the Node keeps them
// under its lock. Times come from the caller, so tests drive them with a
// fake clock.
//
// Addresses are compared in one canonical form (canonicalIP), and every table
// drops entries that have aged out, so a stream of new addresses cannot make
// them grow without end.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "netx/fair_slots.h"

namespace app {

using namespace std::chrono_literals;

// Wrong codes from one address within kFailWindow that block it.
inline constexpr int kMaxFailsPerIP = 3;
inline constexpr base::Duration kFailWindow = 60s;
// Wrong codes from any address that change the pairing code.
inline constexpr int kRotateAfter = 5;
// Wrong codes from all addresses together within kNodeFailWindow that close
// code pairing for kCodeLockFor: many addresses, each within its own limit,
// must not add up to a guessing run.
inline constexpr int kMaxFailsNodeWide = 20;
inline constexpr base::Duration kNodeFailWindow = 10min;
inline constexpr base::Duration kCodeLockFor = 10min;
// Accepted connections in their first byte or handshake hold fair slots
// (netx/fair_slots.h): at most kMaxIncomingPerIP from one address, and at
// most kMaxIncoming in all.
using netx::kMaxIncoming;
using netx::kMaxIncomingPerIP;
// Least time between two notices about one address.
inline constexpr base::Duration kNoticeEvery = 60s;

// The address as the per-address rules compare it.
using netx::CanonicalIP;

class FailTable {
 public:
  // What one wrong code left: the wrong codes of its address within the
  // window, and the node-wide count before any reset.
  struct Count {
    int address = 0;
    int total = 0;
    // This wrong code closed code pairing (kMaxFailsNodeWide reached).
    bool locked = false;
  };
  // True while kMaxFailsPerIP or more wrong codes of the address are younger
  // than kFailWindow. Drops the older ones.
  bool Blocked(const std::string& address, base::TimePoint now);
  // Records one wrong code. The node-wide count restarts once it reaches
  // kRotateAfter (the caller then changes the code).
  Count Record(const std::string& address, base::TimePoint now);
  // The code changed for another reason: the node-wide count restarts.
  void ResetTotal() { total_ = 0; }
  int Total() const { return total_; }
  size_t Addresses() const { return fails_.size(); }
  // True while code pairing is closed after kMaxFailsNodeWide wrong codes:
  // every code attempt is then answered without being checked or counted.
  bool CodeLocked(base::TimePoint now) const { return locked_until_ && now < *locked_until_; }

 private:
  void Prune(base::TimePoint now);

  std::map<std::string, std::vector<base::TimePoint>> fails_;
  int total_ = 0;
  std::deque<base::TimePoint> recent_;  // the newest wrong codes of every address, at most kMaxFailsNodeWide
  std::optional<base::TimePoint> locked_until_;
  size_t sweep_at_ = 64;  // prune every address once the table reaches this size
};

// The accepted connections that have not finished their handshake, so that
// no address can hold the accept path alone.
using IncomingTable = netx::FairSlots;

// When a notice about a key was last shown.
class NoticeTable {
 public:
  // True (and noted) when no notice for `key` was shown within `every`.
  bool Due(const std::string& key, base::TimePoint now, base::Duration every = kNoticeEvery);
  size_t Size() const { return at_.size(); }

 private:
  std::map<std::string, base::TimePoint> at_;
  size_t sweep_at_ = 64;
};

}  // namespace app
