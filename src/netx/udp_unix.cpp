// POSIX UDP sockets.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "base/fd.h"
#include "base/system.h"
#include "base/try.h"
#include "netx/net_util_unix.h"
#include "netx/udp.h"

namespace netx {
namespace {

sockaddr_in ToSockaddr(const Udp4Addr& a) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  std::memcpy(&sa.sin_addr, a.ip.data(), 4);
  sa.sin_port = htons(a.port);
  return sa;
}

Udp4Addr FromSockaddr(const sockaddr_in& sa) {
  Udp4Addr a;
  std::memcpy(a.ip.data(), &sa.sin_addr, 4);
  a.port = ntohs(sa.sin_port);
  return a;
}

}  // namespace

base::Result<Udp4Addr> ResolveUdp4(std::string_view addr) {
  auto hp = SplitHostPort(addr);
  if (!hp) return base::Fail(base::Error("address " + std::string(addr) + ": missing port"));
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* list = nullptr;
  const std::string host = hp->first.empty() ? "0.0.0.0" : hp->first;
  int gai = getaddrinfo(host.c_str(), hp->second.c_str(), &hints, &list);
  if (gai != 0 || list == nullptr) {
    return base::Fail(base::Error("lookup " + std::string(addr) + ": " + gai_strerror(gai)));
  }
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> hold(list, freeaddrinfo);
  return FromSockaddr(*reinterpret_cast<const sockaddr_in*>(list->ai_addr));
}

base::Result<UdpSocket> UdpSocket::Open(uint16_t port) {
  base::Fd made = TRY(base::system::Socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  const int fd = made.Get();
  UdpSocket s;
  s.fd_ = made.Release();
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_ANY);
  sa.sin_port = htons(port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    return base::Fail(base::Error::FromSyscall("bind", errno));
  }
  return s;
}

uint16_t UdpSocket::Port() const {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (fd_ < 0 || getsockname(static_cast<int>(fd_), reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
  return ntohs(sa.sin_port);
}

base::Result<void> UdpSocket::SendTo(std::span<const char> data, const Udp4Addr& to) {
  sockaddr_in sa = ToSockaddr(to);
  ssize_t n = sendto(static_cast<int>(fd_), data.data(), data.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&sa),
                     sizeof sa);
  if (n < 0) return base::Fail(base::Error::FromSyscall("sendto", errno));
  return {};
}

base::Result<std::optional<size_t>> UdpSocket::RecvFrom(std::span<char> buf, Udp4Addr* from, Deadline deadline,
                                                        std::stop_token stop) {
  for (;;) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    ssize_t n = recvfrom(static_cast<int>(fd_), buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&sa), &len);
    if (n >= 0) {
      if (from != nullptr) *from = FromSockaddr(sa);
      return std::optional<size_t>(static_cast<size_t>(n));
    }
    int err = errno;
    if (err != EAGAIN && err != EWOULDBLOCK && err != EINTR) {
      return base::Fail(base::Error::FromSyscall("recvfrom", err));
    }
    auto waited = WaitFd(static_cast<int>(fd_), POLLIN, deadline, stop);
    if (!waited) return base::Fail(waited.error());
    if (*waited != Waited::kReady) return std::optional<size_t>();
  }
}

void UdpSocket::Close() {
  if (fd_ >= 0) {
    static_cast<void>(base::system::Close(static_cast<int>(fd_)));
    fd_ = -1;
  }
}

std::optional<Ip4> SourceToward(const Udp4Addr& to) {
  auto made = base::system::Socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (!made) return std::nullopt;
  const int fd = made->Get();
  sockaddr_in sa = ToSockaddr(to);
  std::optional<Ip4> out;
  if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
    sockaddr_in local{};
    socklen_t len = sizeof local;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0) out = FromSockaddr(local).ip;
  }
  return out;
}

}  // namespace netx
