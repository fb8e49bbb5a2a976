// The parts of the UDP types that are the same on every system; the system
// calls are in udp_unix.cpp and udp_windows.cpp.
#include "netx/udp.h"

#include <string>

#include "base/format.h"

namespace netx {

std::string Udp4Addr::IP() const { return base::Sprintf("%d.%d.%d.%d", ip[0], ip[1], ip[2], ip[3]); }

std::string Udp4Addr::String() const { return IP() + ":" + std::to_string(port); }

UdpSocket::UdpSocket(UdpSocket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

}  // namespace netx
