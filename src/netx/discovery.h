// LAN discovery: every node answers the query on UDP 24851 with its
// Announce; a sweep broadcasts the query and collects the replies for a while.
#pragma once

#include <functional>
#include <map>
#include <stop_token>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "netx/announce.h"
#include "netx/udp.h"

namespace netx {

// The responder. Opens UDP on every local IPv4 address at `port` and answers
// every datagram that is exactly the query with `announce`'s record (product
// word and protocol number filled in, the name cut so the reply fits
// kMaxAnnounce bytes), sent back to the datagram's sender, within the reply
// limits below. Fails only when the socket cannot be opened; otherwise runs
// until `stop` fires and then returns without error. Blocks the calling task.
[[nodiscard]] base::Result<void> ServeDiscovery(std::stop_token stop, int port, std::function<Announce()> announce);

// Answers per second to one source address, and to all of them together.
// A query past either is dropped: the reply is larger than the query, so an
// unbounded responder would multiply a forged flood toward its victim.
inline constexpr int kRepliesPerSource = 4;
inline constexpr int kRepliesTotal = 64;

// Most source addresses whose reply budget is tracked at once; queries from
// further ones go unanswered until tracked ones have been quiet for a second.
inline constexpr size_t kMaxTrackedSources = 1024;

// The responder's reply budget: token buckets of kRepliesPerSource a second
// per source address and kRepliesTotal a second in all, each starting full.
// Times come from the caller. Not thread-safe: the responder's task owns it.
class ReplyLimit {
 public:
  explicit ReplyLimit(base::TimePoint now);
  // True (and spent) when a reply to `source` fits both budgets now.
  bool Allow(const std::string& source, base::TimePoint now);
  size_t Sources() const { return sources_.size(); }

  struct Bucket {
    double tokens = 0;
    base::TimePoint at{};
  };

 private:
  Bucket total_;
  std::map<std::string, Bucket> sources_;
};

// Most peers one sweep lists; replies of further ids are dropped, so a burst
// of forged replies cannot make one sweep's list grow without end.
inline constexpr size_t kMaxSweepPeers = 256;

// The responder on a socket the caller opened (tests bind port 0). `clock`
// times the reply limits; null means the real clock (not owned).
[[nodiscard]] base::Result<void> ServeDiscoveryOn(std::stop_token stop, UdpSocket sock,
                                                  std::function<Announce()> announce, base::Clock* clock = nullptr);

// One sweep: sends the query to the broadcast targets and `extra` addresses
// ("host:port"; those that do not resolve are skipped), again after a third
// of `timeout`, and collects replies until `timeout` passes or `stop` fires.
// Each peer is listed once (keyed by id, or name when the id is empty), in
// the order of first replies; the list may hold the calling node itself.
// Never fails: problems give fewer peers.
std::vector<Found> Discover(std::stop_token stop, int port, base::Duration timeout,
                            const std::vector<std::string>& extra = {});

// Where the query goes: 255.255.255.255, then the directed broadcast address
// of every IPv4 address with a 4-byte netmask on every interface that is up,
// can broadcast and is not loopback. Duplicates are kept.
std::vector<Udp4Addr> broadcastTargets(int port);
// The same from a given interface list (nullptr: the list could not be read).
std::vector<Udp4Addr> broadcastTargetsOf(const std::vector<Interface>* ifaces, int port);

// The IPv4 address this computer uses for outgoing traffic, else its first
// local address, else "127.0.0.1".
std::string PrimaryIPv4();

// "a.b.c.d  (name)" for every IPv4 address that is not link-local, on every
// interface that is up and not loopback.
std::vector<std::string> LocalIPv4s();
std::vector<std::string> LocalIPv4sOf(const std::vector<Interface>& ifaces);

}  // namespace netx
