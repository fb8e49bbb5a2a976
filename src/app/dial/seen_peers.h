// The computers LAN discovery reported, each with the time of its last
// report and the order in which they were first seen. Forged replies cannot
// grow the table without end: past kMaxSeen entries the ones that no longer
// count go first, then the one first seen last, so that a burst of new ids
// never pushes out the computers seen before it.
//
// Threads: any task; its lock is a leaf.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "netx/discovery.h"

namespace app::dial {

using namespace std::chrono_literals;

// A seen peer counts as present while its report is at most this old.
inline constexpr base::Duration kSeenTTL = 15s;

class SeenPeers {
 public:
  // `clock` null: the real one. Not owned.
  explicit SeenPeers(base::Clock* clock) : clock_(clock) {}

  void Remember(const netx::Found& f);
  // The peer as discovery last reported it, when at most kSeenTTL ago.
  std::optional<netx::Found> Find(const std::string& id);
  // Every peer reported within kSeenTTL, in id order.
  std::vector<netx::Found> Present();
  // The same peers, the one first seen longest ago first. An entry is first
  // seen when it is made; reports of it afterwards keep its place.
  std::vector<netx::Found> PresentOldestFirst();
  // The name of a seen peer at that host, else the host.
  std::string NameAt(const std::string& host);
  // Past kKeepSeen entries, drops the ones that no longer count, so the table
  // shrinks back after a burst of forged replies.
  void Prune();
  size_t Size();

 private:
  base::Clock& clock() const { return clock_ != nullptr ? *clock_ : base::RealClock(); }

  struct Entry {
    netx::Found found;
    base::TimePoint at{};  // the last report
    uint64_t first = 0;    // when it was first seen, as a count of entries made
  };
  base::Clock* clock_;
  std::mutex mu_;
  std::map<std::string, Entry> found_;  // Guarded by mu_. Peer id -> last report.
  uint64_t made_ = 0;                   // Guarded by mu_. Entries made so far.
};

}  // namespace app::dial
