// The two socket calls of the EI client, each wrapped once.
#pragma once

#include <chrono>
#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace ei {

// Writes all of `data` to the stream socket `fd`, looping over partial
// writes and waiting for room until `deadline`. Never raises SIGPIPE. The
// socket may be blocking or not. ETIMEDOUT when the deadline passes.
[[nodiscard]] base::Result<void> SendAll(int fd, std::string_view data, std::chrono::steady_clock::time_point deadline);

struct Received {
  size_t n = 0;          // data bytes; 0 at the end of the stream
  std::vector<int> fds;  // passed descriptors, close-on-exec, in order
};

// One read of up to `buf.size()` bytes with the descriptors passed beside
// them. Waits when the socket is non-blocking and empty; a shutdown() from
// another thread ends the wait with the end of the stream. Descriptors that
// did not fit the control buffer are dropped by the kernel; those that did
// are returned all the same.
[[nodiscard]] base::Result<Received> RecvWithFds(int fd, std::span<char> buf);

}  // namespace ei
