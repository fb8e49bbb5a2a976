// POSIX sockets.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

#include "base/fd.h"
#include "base/system.h"
#include "base/try.h"
#include "netx/net_util_unix.h"
#include "netx/netx_errors.h"
#include "netx/socket.h"

namespace netx {

namespace {

// A failed connect; a refusal by the system carries its own identity, so
// callers tell it from a peer's refusal without reading the text.
base::Error connectError(int err) {
  base::Error e = base::Error::FromSyscall("connect", err);
  return err == ECONNREFUSED ? e.WithId(kErrConnRefused) : e;
}

void SetKeepAlive(int fd, base::Duration every) {
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  int secs = static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(every).count());
  if (secs < 1) secs = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &secs, sizeof secs);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &secs, sizeof secs);
}

Io Transfer(ssize_t r) {
  if (r > 0) return Io{Io::kDone, static_cast<size_t>(r), 0};
  if (r == 0) return Io{Io::kEnd, 0, 0};
  int err = errno;
  if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR) return Io{Io::kAgain, 0, 0};
  return Io{Io::kFailed, 0, err};
}

}  // namespace

base::Result<Socket> Socket::Connect(std::string_view host, std::string_view port, base::Duration timeout,
                                     base::Duration keep_alive, std::stop_token stop) {
  const base::TimePoint deadline = std::chrono::steady_clock::now() + timeout;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_ADDRCONFIG;
  addrinfo* list = nullptr;
  std::string h(host), p(port);
  int gai = getaddrinfo(h.c_str(), p.c_str(), &hints, &list);
  if (gai == EAI_ADDRFAMILY || gai == EAI_NONAME) {
    // AI_ADDRCONFIG hides loopback-only hosts on machines without another
    // address; try once more without it.
    hints.ai_flags = 0;
    gai = getaddrinfo(h.c_str(), p.c_str(), &hints, &list);
  }
  if (gai != 0) {
    return base::Fail(
        base::Error("lookup " + h + ": " + (gai == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(gai))));
  }
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> hold(list, freeaddrinfo);

  std::optional<base::Error> last;
  for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    auto made = base::system::Socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
    if (!made) {
      last = made.error();
      continue;
    }
    const int fd = made->Get();
    Socket sock(made->Release());
    SetKeepAlive(fd, keep_alive);
    if (connect(fd, ai->ai_addr, ai->ai_addrlen) != 0 && errno != EINPROGRESS) {
      last = connectError(errno);
      continue;
    }
    auto waited = sock.Wait(WaitFor::kWrite, deadline, stop);
    if (!waited) return base::Fail(waited.error());
    if (*waited == Waited::kStopped) return base::Fail(ErrorOf(kErrCancelled));
    if (*waited == Waited::kTimeout) return base::Fail(ErrorOf(kErrTimeout));
    int soerr = 0;
    socklen_t len = sizeof soerr;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &len) != 0) soerr = errno;
    if (soerr != 0) {
      last = connectError(soerr);
      continue;
    }
    return sock;
  }
  if (last) return base::Fail(*last);
  return base::Fail(base::Error("lookup " + h + ": no address"));
}

void Socket::Tune(int send_buffer) {
  if (fd_ < 0) return;
  int fd = static_cast<int>(fd_);
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &send_buffer, sizeof send_buffer);
  // Bound what may queue in front of input (see kRecvBuffer).
  const int recv_buffer = kRecvBuffer;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &recv_buffer, sizeof recv_buffer);
#ifdef TCP_NOTSENT_LOWAT
  const int unsent = kUnsentLimit;
  setsockopt(fd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &unsent, sizeof unsent);
#endif
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

Io Socket::Recv(std::span<char> buf) { return Transfer(recv(static_cast<int>(fd_), buf.data(), buf.size(), 0)); }

Io Socket::Peek(std::span<char> buf) { return Transfer(recv(static_cast<int>(fd_), buf.data(), buf.size(), MSG_PEEK)); }

Io Socket::Send(std::span<const char> buf) {
  return Transfer(send(static_cast<int>(fd_), buf.data(), buf.size(), MSG_NOSIGNAL));
}

base::Result<Waited> Socket::Wait(WaitFor what, Deadline deadline, std::stop_token stop) const {
  short events = what == WaitFor::kRead ? POLLIN : POLLOUT;
  return WaitFd(static_cast<int>(fd_), events, deadline, stop);
}

void Socket::Shutdown() {
  if (fd_ >= 0) shutdown(static_cast<int>(fd_), SHUT_RDWR);
}

void Socket::Close() {
  if (fd_ >= 0) {
    static_cast<void>(base::system::Close(static_cast<int>(fd_)));
    fd_ = -1;
  }
}

std::string Socket::RemoteAddr() const {
  if (fd_ < 0) return "";
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (getpeername(static_cast<int>(fd_), reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "";
  return SockaddrText(ss);
}

std::string Socket::LocalAddr() const {
  if (fd_ < 0) return "";
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (getsockname(static_cast<int>(fd_), reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "";
  return SockaddrText(ss);
}

base::Result<Listener> Listener::Listen(std::string_view host, uint16_t port) {
  sockaddr_storage ss{};
  socklen_t ss_len = 0;
  std::string h(host.empty() ? "0.0.0.0" : host);
  if (h.size() > 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  auto* v4 = reinterpret_cast<sockaddr_in*>(&ss);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&ss);
  if (inet_pton(AF_INET, h.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    ss_len = sizeof *v4;
  } else if (inet_pton(AF_INET6, h.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    ss_len = sizeof *v6;
  } else {
    return base::Fail(base::Error("listen: bad address " + h));
  }
  base::Fd made = TRY(base::system::Socket(ss.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  const int fd = made.Get();
  Listener l;
  l.fd_ = made.Release();
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (bind(fd, reinterpret_cast<sockaddr*>(&ss), ss_len) != 0) {
    return base::Fail(base::Error::FromSyscall("bind", errno));
  }
  if (listen(fd, SOMAXCONN) != 0) return base::Fail(base::Error::FromSyscall("listen", errno));
  socklen_t len = sizeof ss;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
    return base::Fail(base::Error::FromSyscall("getsockname", errno));
  }
  l.port_ = ntohs(ss.ss_family == AF_INET ? v4->sin_port : v6->sin6_port);
  return l;
}

base::Result<Socket> Listener::Accept(std::stop_token stop, base::Duration keep_alive) {
  for (;;) {
    int fd = accept4(static_cast<int>(fd_), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      SetKeepAlive(fd, keep_alive);
      return Socket(fd);
    }
    int err = errno;
    if (err == EINTR || err == ECONNABORTED) continue;
    if (err != EAGAIN && err != EWOULDBLOCK) return base::Fail(base::Error::FromSyscall("accept", err));
    auto waited = WaitFd(static_cast<int>(fd_), POLLIN, std::nullopt, stop);
    if (!waited) return base::Fail(waited.error());
    if (*waited == Waited::kStopped) return base::Fail(ErrorOf(kErrCancelled));
  }
}

void Listener::Close() {
  if (fd_ >= 0) {
    static_cast<void>(base::system::Close(static_cast<int>(fd_)));
    fd_ = -1;
  }
}

}  // namespace netx
