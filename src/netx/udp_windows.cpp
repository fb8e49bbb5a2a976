// Winsock UDP sockets.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>

#include "base/try.h"
#include "netx/net_util_windows.h"
#include "netx/udp.h"

namespace netx {
namespace {

SOCKET Handle(intptr_t fd) { return static_cast<SOCKET>(fd); }

int Len(size_t n) { return static_cast<int>(std::min<size_t>(n, INT_MAX)); }

// A UDP socket that is not told of ICMP port-unreachable answers: Windows
// would otherwise fail the next receive with a reset after a send to a port
// where nobody listens, which the POSIX systems never do for an unconnected
// socket.
void IgnoreResets(SOCKET s) {
  BOOL off = FALSE;
  DWORD got = 0;
  constexpr DWORD kSioUdpConnReset = 0x9800000C;  // SIO_UDP_CONNRESET
  ::WSAIoctl(s, kSioUdpConnReset, &off, sizeof off, nullptr, 0, &got, nullptr, nullptr);
}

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
  TRY(EnsureWinsock());
  auto hp = SplitHostPort(addr);
  if (!hp) return base::Fail(base::Error("address " + std::string(addr) + ": missing port"));
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* list = nullptr;
  const std::string host = hp->first.empty() ? "0.0.0.0" : hp->first;
  int gai = getaddrinfo(host.c_str(), hp->second.c_str(), &hints, &list);
  if (gai != 0 || list == nullptr) {
    return base::Fail(base::Error("lookup " + std::string(addr) + ": " + SocketError("getaddrinfo", gai).Text()));
  }
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> hold(list, freeaddrinfo);
  return FromSockaddr(*reinterpret_cast<const sockaddr_in*>(list->ai_addr));
}

base::Result<UdpSocket> UdpSocket::Open(uint16_t port) {
  TRY(EnsureWinsock());
  const SOCKET fd = ::WSASocketW(AF_INET, SOCK_DGRAM, 0, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (fd == INVALID_SOCKET) return base::Fail(SocketError("socket", ::WSAGetLastError()));
  UdpSocket s;
  s.fd_ = static_cast<intptr_t>(fd);
  TRY(PrepareSocket(fd));
  IgnoreResets(fd);
  BOOL on = TRUE;
  setsockopt(fd, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&on), sizeof on);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_ANY);
  sa.sin_port = htons(port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    return base::Fail(SocketError("bind", ::WSAGetLastError()));
  }
  return s;
}

uint16_t UdpSocket::Port() const {
  sockaddr_in sa{};
  int len = sizeof sa;
  if (fd_ < 0 || getsockname(Handle(fd_), reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
  return ntohs(sa.sin_port);
}

base::Result<void> UdpSocket::SendTo(std::span<const char> data, const Udp4Addr& to) {
  sockaddr_in sa = ToSockaddr(to);
  const int n =
      sendto(Handle(fd_), data.data(), Len(data.size()), 0, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
  if (n < 0) return base::Fail(SocketError("sendto", ::WSAGetLastError()));
  return {};
}

base::Result<std::optional<size_t>> UdpSocket::RecvFrom(std::span<char> buf, Udp4Addr* from, Deadline deadline,
                                                        std::stop_token stop) {
  for (;;) {
    sockaddr_in sa{};
    int len = sizeof sa;
    const int n = recvfrom(Handle(fd_), buf.data(), Len(buf.size()), 0, reinterpret_cast<sockaddr*>(&sa), &len);
    if (n >= 0) {
      if (from != nullptr) *from = FromSockaddr(sa);
      return std::optional<size_t>(static_cast<size_t>(n));
    }
    const int err = ::WSAGetLastError();
    if (err == WSAEMSGSIZE) {
      // The datagram was longer than the buffer: it is cut, as on the other
      // systems, and its first part is here.
      if (from != nullptr) *from = FromSockaddr(sa);
      return std::optional<size_t>(buf.size());
    }
    if (err != WSAEWOULDBLOCK && err != WSAEINTR && err != WSAECONNRESET) {
      return base::Fail(SocketError("recvfrom", err));
    }
    auto waited = WaitSocket(Handle(fd_), POLLRDNORM, deadline, stop);
    if (!waited) return base::Fail(waited.error());
    if (*waited != Waited::kReady) return std::optional<size_t>();
  }
}

void UdpSocket::Close() {
  if (fd_ >= 0) {
    closesocket(Handle(fd_));
    fd_ = -1;
  }
}

std::optional<Ip4> SourceToward(const Udp4Addr& to) {
  if (!EnsureWinsock()) return std::nullopt;
  const SOCKET fd = ::WSASocketW(AF_INET, SOCK_DGRAM, 0, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (fd == INVALID_SOCKET) return std::nullopt;
  sockaddr_in sa = ToSockaddr(to);
  std::optional<Ip4> out;
  if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
    sockaddr_in local{};
    int len = sizeof local;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0) out = FromSockaddr(local).ip;
  }
  closesocket(fd);
  return out;
}

}  // namespace netx
