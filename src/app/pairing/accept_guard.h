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

namespace app::pairing {

using namespace std::chrono_literals;

// Wrong codes typed for this computer from one address within kFailWindow
// that block the address.
inline constexpr int kMaxFailsPerIP = 3;
inline constexpr base::Duration kFailWindow = 60s;
// Misses of code scans from one address within kFailWindow past which that
// address's scans are refused unchecked. A scan tries one typed code on every
// computer seen, so its misses say nothing about the typer's honesty: they
// neither block the address nor count towards a new code, but they are
// guesses at this computer's code all the same, and so they have a bound.
inline constexpr int kMaxScanMissesPerIP = 5;
// Wrong codes against one code that make the node replace it.
inline constexpr int kRotateAfter = 5;
// The bound on guessing over all addresses. Each code takes at most
// kRotateAfter wrong codes of its own. The node replaces a used-up code at
// once while fewer than kMaxFailsNodeWide wrong codes (direct ones and scan
// misses together) fell within kNodeFailWindow; past that it closes the
// used-up code for kCodeLockFor instead. A code the node makes takes only
// the slots left under the bound (at most kRotateAfter), so however the
// earlier codes' wrong codes lie in the window, the node's own codes never
// let more than kMaxFailsNodeWide through within it. Scans are refused
// unchecked once the window holds kMaxFailsNodeWide - kRotateAfter, so they
// always leave a code's share of the bound to direct attempts. A code made afterwards (by the user,
// or by the node once the closure ends) starts with its own kRotateAfter:
// guesses made against an earlier code never close it.
//
// The guessing rate this allows, measured by the FailTable test
// "GuessingRateOverADay" (an attacker with as many addresses as it likes,
// direct attempts and scans mixed in several patterns, each as fast as the
// tables let them through): at most about 3,300 compared guesses a day,
// 2,800 with direct attempts alone; about 23 per 10-minute window and
// closure. Each guess has a chance of 1 in 10,000, so a computer left in
// pairing mode for a day under such an attack is guessed with a chance of
// about 28 % (expected time to a hit: about three days). Each code the user
// makes during a closure adds at most kRotateAfter more guesses.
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

// How a code attempt was made: typed for this computer (a direct attempt),
// or one try of a scan, which tries a typed code on every computer seen.
enum class CodeAttempt { kDirect, kScan };

// What the tables let a code attempt do before it is compared.
enum class CodeAdmit {
  kTry,          // compare it
  kBlocked,      // the address has too many direct wrong codes
  kClosed,       // the code is closed after the node-wide bound
  kScanRefused,  // scans from this address, or from everywhere, are held off
};

class FailTable {
 public:
  // What one wrong code left.
  struct Count {
    // The wrong codes of its address within the window, of its kind.
    int address = 0;
    // Direct wrong codes against the current code, before any reset.
    int total = 0;
    // The code has taken its share of wrong codes (kRotateAfter, or less
    // for a code the node made near the bound) and the caller must replace
    // it now.
    bool renew = false;
    // The code has taken its share past the node-wide bound: it is closed
    // instead of replaced.
    bool locked = false;
  };
  // Whether a code attempt may be compared now. Checked and followed by
  // Record under one lock, so that parallel attempts cannot all pass.
  CodeAdmit Admit(const std::string& address, CodeAttempt kind, base::TimePoint now);
  // True while kMaxFailsPerIP or more direct wrong codes of the address are
  // younger than kFailWindow. Drops the older ones.
  bool Blocked(const std::string& address, base::TimePoint now);
  // When the block of the address ends; none when it is not blocked.
  std::optional<base::TimePoint> BlockedUntil(const std::string& address, base::TimePoint now);
  // Records one wrong code. Direct ones count towards the code's
  // kRotateAfter; once it is reached the count restarts and either the
  // caller changes the code or (past the node-wide bound) the code closes.
  Count Record(const std::string& address, base::TimePoint now, CodeAttempt kind = CodeAttempt::kDirect);
  // The code changed (the user's new code, or the node's replacement): its
  // count restarts, and a closure of the old code does not carry over.
  void ResetTotal() {
    total_ = 0;
    share_ = kRotateAfter;
    locked_until_.reset();
  }
  int Total() const { return total_; }
  size_t Addresses() const { return fails_.times.size() + scans_.times.size(); }
  // True while the current code is closed: every code attempt is then
  // answered without being checked or counted.
  bool CodeLocked(base::TimePoint now) const { return locked_until_ && now < *locked_until_; }
  // When the closure of the current code ends; none when it is open.
  std::optional<base::TimePoint> LockedUntil(base::TimePoint now) const {
    return CodeLocked(now) ? locked_until_ : std::nullopt;
  }

 private:
  // Wrong codes by address, each list within kFailWindow once looked at.
  struct Times {
    std::map<std::string, std::vector<base::TimePoint>> times;
    size_t sweep_at = 64;  // prune every address once the table reaches this size
    // Keeps the times of `address` younger than kFailWindow; answers how many.
    int Within(const std::string& address, base::TimePoint now);
    void Prune(base::TimePoint now);
  };
  // Wrong codes of every kind within kNodeFailWindow, counted up to
  // kMaxFailsNodeWide (only that many are kept).
  int inWindow(base::TimePoint now);

  Times fails_;  // direct wrong codes by address
  Times scans_;  // scan misses by address
  int total_ = 0;
  int share_ = kRotateAfter;            // the wrong codes the current code may take
  std::deque<base::TimePoint> recent_;  // the newest wrong codes of every address, at most kMaxFailsNodeWide
  std::optional<base::TimePoint> locked_until_;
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

}  // namespace app::pairing
