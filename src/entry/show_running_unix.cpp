#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <string>
#include <utility>

#include "base/fd.h"
#include "base/system.h"
#include "entry/show_running.h"

namespace entry {

namespace {

using Clock = std::chrono::steady_clock;

// Longest answer read: the status line, a few headers and 64 bytes of body.
constexpr size_t kMaxResponse = 16 * 1024;

// Waits for `events` until the deadline; false on a time-out or error.
bool waitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    auto ready = base::system::Poll(&p, 1, static_cast<int>(left));
    if (ready) return *ready > 0;
    if (ready.error().Errno() != EINTR) return false;
  }
}

}  // namespace

bool showRunning(int port, std::chrono::milliseconds limit, bool* no_window) {
  if (no_window != nullptr) *no_window = false;
  if (port <= 0 || port > 65535) return false;
  const auto deadline = Clock::now() + limit;
  auto opened = base::system::Socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (!opened) return false;
  const base::Fd sock = std::move(*opened);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(sock.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EINPROGRESS) return false;
    if (!waitFor(sock.Get(), POLLOUT, deadline)) return false;
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(sock.Get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return false;
  }
  const std::string request = "GET /show HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nUser-Agent: KestrelPass\r\nConnection: close\r\n\r\n";
  size_t sent = 0;
  while (sent < request.size()) {
    const ssize_t n = send(sock.Get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waitFor(sock.Get(), POLLOUT, deadline)) continue;
    return false;
  }
  std::string response;
  char buf[2048];
  while (response.size() < kMaxResponse) {
    const ssize_t n = recv(sock.Get(), buf, sizeof buf, 0);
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
    if (errno == EINTR) continue;
    if ((errno == EAGAIN || errno == EWOULDBLOCK) && waitFor(sock.Get(), POLLIN, deadline)) continue;
    break;
  }
  if (!isShowAnswer(response)) return false;
  if (no_window != nullptr) *no_window = isNoWindowAnswer(response);
  return true;
}

}  // namespace entry
