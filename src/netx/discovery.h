// LAN discovery: every node answers the query on UDP 24851 with its
// Announce; a sweep broadcasts the query and collects the replies for a while.
#pragma once

#include <functional>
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
// kMaxAnnounce bytes), sent back to the datagram's sender. Fails only when the
// socket cannot be opened; otherwise runs until `stop` fires and then returns
// without error. Blocks the calling task.
[[nodiscard]] base::Result<void> ServeDiscovery(std::stop_token stop, int port, std::function<Announce()> announce);

// The responder on a socket the caller opened (tests bind port 0).
[[nodiscard]] base::Result<void> ServeDiscoveryOn(std::stop_token stop, UdpSocket sock,
                                                  std::function<Announce()> announce);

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
