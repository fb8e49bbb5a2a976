// IPv4 UDP sockets and the list of network interfaces, behind a small
// interface; the POSIX code is in udp_unix.cpp and interfaces_unix.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "netx/socket.h"

namespace netx {

using Ip4 = std::array<uint8_t, 4>;

struct Udp4Addr {
  Ip4 ip{};
  uint16_t port = 0;

  std::string IP() const;      // "a.b.c.d"
  std::string String() const;  // "a.b.c.d:port"
  bool operator==(const Udp4Addr&) const = default;
};

// "host:port" resolved to one IPv4 UDP address.
[[nodiscard]] base::Result<Udp4Addr> ResolveUdp4(std::string_view addr);

// One IPv4 UDP socket with broadcast allowed. Owned by one task at a time.
class UdpSocket {
 public:
  UdpSocket() = default;
  ~UdpSocket() { Close(); }
  UdpSocket(UdpSocket&& other) noexcept;
  UdpSocket& operator=(UdpSocket&& other) noexcept;
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  // Bound to every local IPv4 address at `port` (0 for any free port).
  [[nodiscard]] static base::Result<UdpSocket> Open(uint16_t port);

  uint16_t Port() const;

  [[nodiscard]] base::Result<void> SendTo(std::span<const char> data, const Udp4Addr& to);

  // Waits for one datagram until the deadline or `stop`: its length (cut to
  // the buffer) and sender, or empty when the wait ended without one.
  [[nodiscard]] base::Result<std::optional<size_t>> RecvFrom(std::span<char> buf, Udp4Addr* from, Deadline deadline,
                                                             std::stop_token stop = {});

  void Close();

 private:
  intptr_t fd_ = -1;
};

// The local IPv4 address the system would use toward `to` (no packet is sent),
// or empty when there is no route.
std::optional<Ip4> SourceToward(const Udp4Addr& to);

// One network interface with its IPv4 addresses.
struct Interface {
  std::string name;
  bool up = false;
  bool broadcast = false;
  bool loopback = false;
  struct Addr {
    Ip4 ip{};
    std::optional<Ip4> mask;  // set when the netmask is a 4-byte mask
  };
  std::vector<Addr> addrs;
};

// The interfaces of this computer, in the system's order.
[[nodiscard]] base::Result<std::vector<Interface>> Interfaces();

}  // namespace netx
