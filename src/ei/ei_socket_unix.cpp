#include "ei/ei_socket_unix.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace ei {

namespace {

// Room for 16 descriptors, far more than the server passes with one read.
constexpr size_t kMaxFdsPerRead = 16;

}  // namespace

base::Result<void> SendAll(int fd, std::string_view data, std::chrono::steady_clock::time_point deadline) {
  size_t off = 0;
  while (off < data.size()) {
    const ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      off += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return base::Fail(base::Error::FromSyscall("send", errno));
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return base::Fail(base::Error::FromSyscall("send", ETIMEDOUT));
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 60'000))) < 0 && errno != EINTR) {
      return base::Fail(base::Error::FromSyscall("poll", errno));
    }
  }
  return {};
}

base::Result<Received> RecvWithFds(int fd, std::span<char> buf) {
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFdsPerRead)];
  for (;;) {
    iovec iov{buf.data(), buf.size()};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    const ssize_t n = ::recvmsg(fd, &msg, MSG_CMSG_CLOEXEC);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, -1) < 0 && errno != EINTR) return base::Fail(base::Error::FromSyscall("poll", errno));
        continue;
      }
      return base::Fail(base::Error::FromSyscall("recvmsg", errno));
    }
    Received got;
    got.n = static_cast<size_t>(n);
    // With MSG_CTRUNC set the kernel has already closed what did not fit;
    // each record still says truthfully how much of it arrived, and the
    // count is also bounded by the bytes actually received.
    const size_t control_len = msg.msg_controllen;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
      const auto* start = reinterpret_cast<const char*>(CMSG_DATA(c));
      const size_t offset = static_cast<size_t>(start - control);
      if (c->cmsg_len < CMSG_LEN(0) || offset > control_len) continue;
      size_t bytes = c->cmsg_len - CMSG_LEN(0);
      bytes = std::min(bytes, control_len - offset);
      for (size_t i = 0; i + sizeof(int) <= bytes; i += sizeof(int)) {
        int passed = -1;
        std::memcpy(&passed, start + i, sizeof(int));
        if (passed >= 0) got.fds.push_back(passed);
      }
    }
    return got;
  }
}

}  // namespace ei
