// Winsock sockets, with the same non-blocking design as the POSIX ones.
#include <winsock2.h>
// After winsock2.h, which they need.
#include <mstcpip.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <memory>

#include "base/try.h"
#include "netx/net_util_windows.h"
#include "netx/netx_errors.h"
#include "netx/socket.h"

namespace netx {

namespace {

SOCKET Handle(intptr_t fd) { return static_cast<SOCKET>(fd); }

void SetKeepAlive(SOCKET s, base::Duration every) {
  // Windows sets idle time and interval in one call, in milliseconds.
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(every).count();
  ms = std::clamp<decltype(ms)>(ms, 1000, ULONG_MAX / 2);
  tcp_keepalive ka{};
  ka.onoff = 1;
  ka.keepalivetime = static_cast<ULONG>(ms);
  ka.keepaliveinterval = static_cast<ULONG>(ms);
  DWORD got = 0;
  ::WSAIoctl(s, SIO_KEEPALIVE_VALS, &ka, sizeof ka, nullptr, 0, &got, nullptr, nullptr);
}

// One call moves at most this much: Winsock counts in int.
int Len(size_t n) { return static_cast<int>(std::min<size_t>(n, INT_MAX)); }

Io Transfer(int r) {
  if (r > 0) return Io{Io::kDone, static_cast<size_t>(r), 0};
  if (r == 0) return Io{Io::kEnd, 0, 0};
  const int err = ::WSAGetLastError();
  if (err == WSAEWOULDBLOCK || err == WSAEINTR) return Io{Io::kAgain, 0, 0};
  // A closed or reset connection reads as its end on the other systems too
  // only when it was closed cleanly; a reset stays a failure.
  return Io{Io::kFailed, 0, ErrnoOfSocketError(err)};
}

base::Result<SOCKET> NewSocket(int family, int type, int protocol) {
  TRY(EnsureWinsock());
  SOCKET s = ::WSASocketW(family, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return base::Fail(SocketError("socket", ::WSAGetLastError()));
  if (auto r = PrepareSocket(s); !r) {
    ::closesocket(s);
    return base::Fail(r.error());
  }
  return s;
}

}  // namespace

base::Result<Socket> Socket::Connect(std::string_view host, std::string_view port, base::Duration timeout,
                                     base::Duration keep_alive, std::stop_token stop) {
  TRY(EnsureWinsock());
  const base::TimePoint deadline = std::chrono::steady_clock::now() + timeout;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_ADDRCONFIG;
  addrinfo* list = nullptr;
  std::string h(host), p(port);
  int gai = ::getaddrinfo(h.c_str(), p.c_str(), &hints, &list);
  if (gai == WSAHOST_NOT_FOUND || gai == EAI_NONAME) {
    // AI_ADDRCONFIG hides loopback-only hosts on machines without another
    // address; try once more without it.
    hints.ai_flags = 0;
    gai = ::getaddrinfo(h.c_str(), p.c_str(), &hints, &list);
  }
  if (gai != 0) return base::Fail(base::Error("lookup " + h + ": " + SocketError("getaddrinfo", gai).Text()));
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> hold(list, ::freeaddrinfo);

  std::optional<base::Error> last;
  for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    auto made = NewSocket(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
    if (!made) {
      last = made.error();
      continue;
    }
    const SOCKET s = *made;
    Socket sock(static_cast<intptr_t>(s));
    SetKeepAlive(s, keep_alive);
    if (::connect(s, ai->ai_addr, static_cast<int>(ai->ai_addrlen)) != 0) {
      const int err = ::WSAGetLastError();
      if (err != WSAEWOULDBLOCK && err != WSAEINPROGRESS) {
        last = SocketError("connect", err);
        continue;
      }
    }
    auto waited = sock.Wait(WaitFor::kWrite, deadline, stop);
    if (!waited) return base::Fail(waited.error());
    if (*waited == Waited::kStopped) return base::Fail(ErrorOf(kErrCancelled));
    if (*waited == Waited::kTimeout) return base::Fail(ErrorOf(kErrTimeout));
    int soerr = 0;
    int len = sizeof soerr;
    if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soerr), &len) != 0) soerr = ::WSAGetLastError();
    if (soerr != 0) {
      last = SocketError("connect", soerr);
      continue;
    }
    return sock;
  }
  if (last) return base::Fail(*last);
  return base::Fail(base::Error("lookup " + h + ": no address"));
}

void Socket::Tune(int send_buffer) {
  if (fd_ < 0) return;
  ::setsockopt(Handle(fd_), SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&send_buffer), sizeof send_buffer);
  BOOL on = TRUE;
  ::setsockopt(Handle(fd_), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
}

Io Socket::Recv(std::span<char> buf) { return Transfer(::recv(Handle(fd_), buf.data(), Len(buf.size()), 0)); }

Io Socket::Peek(std::span<char> buf) { return Transfer(::recv(Handle(fd_), buf.data(), Len(buf.size()), MSG_PEEK)); }

Io Socket::Send(std::span<const char> buf) { return Transfer(::send(Handle(fd_), buf.data(), Len(buf.size()), 0)); }

base::Result<Waited> Socket::Wait(WaitFor what, Deadline deadline, std::stop_token stop) const {
  return WaitSocket(Handle(fd_), what == WaitFor::kRead ? POLLRDNORM : POLLWRNORM, deadline, stop, &shut_);
}

void Socket::Shutdown() {
  if (fd_ >= 0) {
    ::shutdown(Handle(fd_), SD_BOTH);
    shut_.store(true, std::memory_order_release);
  }
}

void Socket::Close() {
  if (fd_ >= 0) {
    ::closesocket(Handle(fd_));
    fd_ = -1;
  }
}

std::string Socket::RemoteAddr() const {
  if (fd_ < 0) return "";
  sockaddr_storage ss{};
  int len = sizeof ss;
  if (::getpeername(Handle(fd_), reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "";
  return SockaddrText(ss);
}

std::string Socket::LocalAddr() const {
  if (fd_ < 0) return "";
  sockaddr_storage ss{};
  int len = sizeof ss;
  if (::getsockname(Handle(fd_), reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "";
  return SockaddrText(ss);
}

base::Result<Listener> Listener::Listen(std::string_view host, uint16_t port) {
  TRY(EnsureWinsock());
  sockaddr_storage ss{};
  int ss_len = 0;
  std::string h(host.empty() ? "0.0.0.0" : host);
  if (h.size() > 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  auto* v4 = reinterpret_cast<sockaddr_in*>(&ss);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&ss);
  if (::inet_pton(AF_INET, h.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    ss_len = sizeof *v4;
  } else if (::inet_pton(AF_INET6, h.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    ss_len = sizeof *v6;
  } else {
    return base::Fail(base::Error("listen: bad address " + h));
  }
  const SOCKET s = TRY(NewSocket(ss.ss_family, SOCK_STREAM, 0));
  Listener l;
  l.fd_ = static_cast<intptr_t>(s);
  // Exclusive use: on Windows SO_REUSEADDR would let another program take
  // over the port while we listen; this is the safe form of it.
  BOOL on = TRUE;
  ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
  if (::bind(s, reinterpret_cast<sockaddr*>(&ss), ss_len) != 0) {
    return base::Fail(SocketError("bind", ::WSAGetLastError()));
  }
  if (::listen(s, SOMAXCONN) != 0) return base::Fail(SocketError("listen", ::WSAGetLastError()));
  int len = sizeof ss;
  if (::getsockname(s, reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
    return base::Fail(SocketError("getsockname", ::WSAGetLastError()));
  }
  l.port_ = ntohs(ss.ss_family == AF_INET ? v4->sin_port : v6->sin6_port);
  return l;
}

base::Result<Socket> Listener::Accept(std::stop_token stop, base::Duration keep_alive) {
  for (;;) {
    const SOCKET s = ::accept(Handle(fd_), nullptr, nullptr);
    if (s != INVALID_SOCKET) {
      Socket sock(static_cast<intptr_t>(s));
      // An accepted socket takes the listener's non-blocking mode; the
      // inheritance flag is set again all the same.
      if (auto r = PrepareSocket(s); !r) return base::Fail(r.error());
      SetKeepAlive(s, keep_alive);
      return sock;
    }
    const int err = ::WSAGetLastError();
    if (err == WSAEINTR || err == WSAECONNABORTED || err == WSAECONNRESET) continue;
    if (err != WSAEWOULDBLOCK) return base::Fail(SocketError("accept", err));
    auto waited = WaitSocket(Handle(fd_), POLLRDNORM, std::nullopt, stop);
    if (!waited) return base::Fail(waited.error());
    if (*waited == Waited::kStopped) return base::Fail(ErrorOf(kErrCancelled));
  }
}

void Listener::Close() {
  if (fd_ >= 0) {
    ::closesocket(Handle(fd_));
    fd_ = -1;
  }
}

}  // namespace netx
