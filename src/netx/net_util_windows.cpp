#include "netx/net_util_windows.h"

#include <windows.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <optional>

#include "base/win_text.h"

namespace netx {

namespace {

// Winsock cannot wait on a socket and an event in one poll, and a poll that
// is already waiting does not reliably see a shutdown() made by another
// thread. So every wait polls in slices of this length and looks at the stop
// token and the socket's own shut-down flag between them.
constexpr int kLookMs = 25;

int PollTimeout(Deadline deadline) {
  if (!deadline) return -1;
  auto left = *deadline - std::chrono::steady_clock::now();
  if (left <= base::Duration::zero()) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

}  // namespace

base::Result<void> EnsureWinsock() {
  static const int started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data);
  }();
  if (started != 0) return base::Fail(SocketError("WSAStartup", started));
  return {};
}

int ErrnoOfSocketError(int wsa_error) {
  switch (wsa_error) {
    case WSAEWOULDBLOCK:
      return EWOULDBLOCK;
    case WSAEINPROGRESS:
      return EINPROGRESS;
    case WSAECONNREFUSED:
      return ECONNREFUSED;
    case WSAECONNRESET:
      return ECONNRESET;
    case WSAECONNABORTED:
      return ECONNABORTED;
    case WSAETIMEDOUT:
      return ETIMEDOUT;
    case WSAEADDRINUSE:
      return EADDRINUSE;
    case WSAEADDRNOTAVAIL:
      return EADDRNOTAVAIL;
    case WSAENETUNREACH:
      return ENETUNREACH;
    case WSAEHOSTUNREACH:
      return EHOSTUNREACH;
    case WSAENOTCONN:
      return ENOTCONN;
    case WSAESHUTDOWN:
      return EPIPE;
    case WSAENOTSOCK:
      return EBADF;
    case WSAEACCES:
      return EACCES;
    case WSAEINTR:
      return EINTR;
    case WSAEMSGSIZE:
      return EMSGSIZE;
    default:
      return EIO;
  }
}

base::Error SocketError(std::string_view call, int wsa_error) {
  const int err = ErrnoOfSocketError(wsa_error);
  // The errno's text when there is a close one, so that messages read the
  // same on every system; the system's own text otherwise.
  if (err != EIO) return base::Error::FromSyscall(call, err);
  return base::Error(std::string(call) + ": " + base::win::ErrorText(static_cast<unsigned long>(wsa_error)));
}

base::Result<Waited> WaitSocket(SOCKET s, short events, Deadline deadline, std::stop_token stop,
                                const std::atomic<bool>* shut) {
  for (;;) {
    if (stop.stop_requested()) return Waited::kStopped;
    if (shut != nullptr && shut->load(std::memory_order_acquire)) return Waited::kReady;
    int timeout = PollTimeout(deadline);
    if (timeout < 0 || timeout > kLookMs) timeout = kLookMs;
    WSAPOLLFD p{};
    p.fd = s;
    p.events = events;
    const int n = ::WSAPoll(&p, 1, timeout);
    if (n < 0) {
      const int err = ::WSAGetLastError();
      if (err == WSAEINTR) continue;
      return base::Fail(SocketError("poll", err));
    }
    if (n > 0 && p.revents != 0) return Waited::kReady;
    if (deadline && std::chrono::steady_clock::now() >= *deadline) return Waited::kTimeout;
  }
}

std::string SockaddrText(const sockaddr_storage& ss) {
  char ip[INET6_ADDRSTRLEN] = {};
  if (ss.ss_family == AF_INET) {
    auto* sa = reinterpret_cast<const sockaddr_in*>(&ss);
    ::inet_ntop(AF_INET, &sa->sin_addr, ip, sizeof ip);
    return std::string(ip) + ":" + std::to_string(ntohs(sa->sin_port));
  }
  if (ss.ss_family == AF_INET6) {
    auto* sa = reinterpret_cast<const sockaddr_in6*>(&ss);
    if (IN6_IS_ADDR_V4MAPPED(&sa->sin6_addr)) {
      ::inet_ntop(AF_INET, &sa->sin6_addr.s6_addr[12], ip, sizeof ip);
      return std::string(ip) + ":" + std::to_string(ntohs(sa->sin6_port));
    }
    ::inet_ntop(AF_INET6, &sa->sin6_addr, ip, sizeof ip);
    return "[" + std::string(ip) + "]:" + std::to_string(ntohs(sa->sin6_port));
  }
  return "";
}

base::Result<void> PrepareSocket(SOCKET s) {
  u_long on = 1;
  if (::ioctlsocket(s, FIONBIO, &on) != 0) return base::Fail(SocketError("ioctlsocket", ::WSAGetLastError()));
  ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  return {};
}

}  // namespace netx
