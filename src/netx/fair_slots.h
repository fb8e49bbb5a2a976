// Fair connection slots for an accept path that strangers reach: no single
// address can hold every slot, and a new address always gets one.
//
// Not safe for concurrent use: the owner keeps the table under a lock of its
// own (the pairing lock on the peer port, the web server's slot lock on the
// web port). Times play no part; the owner ends its connections by deadline.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace netx {

// Connections held at once: at most this many from one address, and at most
// kMaxIncoming in all.
inline constexpr int kMaxIncomingPerIP = 8;
inline constexpr int kMaxIncoming = 64;

// The address as per-address rules compare it: without brackets and port,
// lower case, and an IPv4-mapped IPv6 address as its IPv4 address.
std::string CanonicalIP(std::string_view address);

// The connections that hold a slot: past the per-address share its oldest
// is dropped, and past the total the oldest of the address holding the
// most, so a new address always gets in. A dropped connection is told
// through its stop source; its task ends on its own and removes nothing
// that is not there.
class FairSlots {
 public:
  explicit FairSlots(size_t per_address = kMaxIncomingPerIP, size_t total = kMaxIncoming)
      : per_address_(per_address), total_(total) {}

  // Adds a connection of `address` (canonical, see CanonicalIP); returns its
  // ticket. The stop sources of the connections it displaces go to `drop`,
  // to be stopped by the caller once no lock is held.
  uint64_t Add(const std::string& address, std::stop_source stop, std::vector<std::stop_source>& drop);
  // The connection no longer needs its slot. Idempotent.
  void Remove(uint64_t ticket);
  size_t Size() const { return entries_.size(); }
  size_t Addresses() const { return by_address_.size(); }

 private:
  void dropOldest(const std::string& address, std::vector<std::stop_source>& drop);

  struct Entry {
    std::string address;
    std::stop_source stop;
  };
  const size_t per_address_;
  const size_t total_;
  uint64_t next_ = 0;
  std::map<uint64_t, Entry> entries_;  // by ticket: the oldest first
  std::map<std::string, std::set<uint64_t>> by_address_;
};

}  // namespace netx
