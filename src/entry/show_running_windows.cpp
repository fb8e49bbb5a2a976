#include <winsock2.h>
#include <ws2tcpip.h>

#include <string>

#include "entry/show_running.h"
#include "netx/net_util_windows.h"

namespace entry {

namespace {

using Clock = std::chrono::steady_clock;

// Longest answer read: the status line, a few headers and 64 bytes of body.
constexpr size_t kMaxResponse = 16 * 1024;

// Closes the socket on every way out.
class Socket {
 public:
  explicit Socket(SOCKET s) : s_(s) {}
  ~Socket() {
    if (s_ != INVALID_SOCKET) ::closesocket(s_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  SOCKET Get() const { return s_; }

 private:
  SOCKET s_;
};

// Waits for `events` until the deadline; false on a time-out or error.
bool waitFor(SOCKET s, short events, Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return false;
  WSAPOLLFD p{};
  p.fd = s;
  p.events = events;
  const int ready = ::WSAPoll(&p, 1, static_cast<INT>(left));
  return ready > 0 && (p.revents & (events | POLLHUP)) != 0;
}

}  // namespace

bool showRunning(int port, std::chrono::milliseconds limit, bool* no_window) {
  if (no_window != nullptr) *no_window = false;
  if (port <= 0 || port > 65535) return false;
  if (!netx::EnsureWinsock()) return false;
  const auto deadline = Clock::now() + limit;
  Socket sock(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  if (sock.Get() == INVALID_SOCKET) return false;
  u_long nonblocking = 1;
  if (::ioctlsocket(sock.Get(), FIONBIO, &nonblocking) != 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<u_short>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(sock.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    if (::WSAGetLastError() != WSAEWOULDBLOCK) return false;
    if (!waitFor(sock.Get(), POLLWRNORM, deadline)) return false;
    int err = 0;
    int len = sizeof err;
    if (::getsockopt(sock.Get(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) != 0 || err != 0)
      return false;
  }
  const std::string request = "GET /show HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nUser-Agent: KestrelPass\r\nConnection: close\r\n\r\n";
  size_t sent = 0;
  while (sent < request.size()) {
    const int n = ::send(sock.Get(), request.data() + sent, static_cast<int>(request.size() - sent), 0);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && ::WSAGetLastError() == WSAEWOULDBLOCK && waitFor(sock.Get(), POLLWRNORM, deadline)) continue;
    return false;
  }
  std::string response;
  char buf[2048];
  while (response.size() < kMaxResponse) {
    const int n = ::recv(sock.Get(), buf, sizeof buf, 0);
    if (n > 0) {
      response.append(buf, static_cast<size_t>(n));
      // A body of known length needs no wait for the close.
      if (isShowAnswer(response, false)) {
        if (no_window != nullptr) *no_window = isNoWindowAnswer(response);
        return true;
      }
      continue;
    }
    if (n == 0) break;
    if (::WSAGetLastError() == WSAEWOULDBLOCK && waitFor(sock.Get(), POLLRDNORM, deadline)) continue;
    break;
  }
  if (!isShowAnswer(response)) return false;
  if (no_window != nullptr) *no_window = isNoWindowAnswer(response);
  return true;
}

}  // namespace entry
