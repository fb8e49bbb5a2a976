#include "netx/net_util_unix.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <functional>
#include <optional>
#include <span>

#include "base/fd.h"
#include "base/system.h"
#include "base/try.h"

namespace netx {

namespace {

// Milliseconds for poll(): rounded up so a wait never ends before its deadline.
int PollTimeout(Deadline deadline) {
  if (!deadline) return -1;
  auto left = *deadline - std::chrono::steady_clock::now();
  if (left <= base::Duration::zero()) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

}  // namespace

base::Result<Waited> WaitFd(int fd, short events, Deadline deadline, std::stop_token stop) {
  if (stop.stop_requested()) return Waited::kStopped;
  base::Fd wake_fd;
  // Declared after the descriptor: the callback must be gone before it closes.
  std::optional<std::stop_callback<std::function<void()>>> on_stop;
  if (stop.stop_possible()) {
    wake_fd = TRY(base::system::EventFd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    on_stop.emplace(
        stop, std::function<void()>([wake = wake_fd.Get()] {
          const uint64_t one = 1;
          static_cast<void>(base::system::Write(wake, std::span(reinterpret_cast<const char*>(&one), sizeof one)));
        }));
  }
  const int wake = wake_fd.Get();
  pollfd fds[2] = {{fd, events, 0}, {wake, POLLIN, 0}};
  base::Result<Waited> result = Waited::kTimeout;
  for (;;) {
    int timeout = PollTimeout(deadline);
    auto polled = base::system::Poll(fds, wake >= 0 ? 2 : 1, timeout);
    if (!polled) {
      if (polled.error().Errno() == EINTR) continue;
      result = base::Fail(polled.error());
      break;
    }
    const int n = *polled;
    if (wake >= 0 && fds[1].revents != 0) {
      result = Waited::kStopped;
      break;
    }
    if (fds[0].revents != 0) {
      result = Waited::kReady;
      break;
    }
    if (n == 0 && deadline && std::chrono::steady_clock::now() >= *deadline) {
      result = Waited::kTimeout;
      break;
    }
  }
  return result;
}

std::string SockaddrText(const sockaddr_storage& ss) {
  char ip[INET6_ADDRSTRLEN] = {};
  if (ss.ss_family == AF_INET) {
    auto* sa = reinterpret_cast<const sockaddr_in*>(&ss);
    inet_ntop(AF_INET, &sa->sin_addr, ip, sizeof ip);
    return std::string(ip) + ":" + std::to_string(ntohs(sa->sin_port));
  }
  if (ss.ss_family == AF_INET6) {
    auto* sa = reinterpret_cast<const sockaddr_in6*>(&ss);
    if (IN6_IS_ADDR_V4MAPPED(&sa->sin6_addr)) {
      inet_ntop(AF_INET, &sa->sin6_addr.s6_addr[12], ip, sizeof ip);
      return std::string(ip) + ":" + std::to_string(ntohs(sa->sin6_port));
    }
    inet_ntop(AF_INET6, &sa->sin6_addr, ip, sizeof ip);
    return "[" + std::string(ip) + "]:" + std::to_string(ntohs(sa->sin6_port));
  }
  return "";
}

}  // namespace netx
