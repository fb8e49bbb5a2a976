// Helpers shared by the POSIX socket files.
#pragma once

#include <sys/socket.h>

#include <stop_token>
#include <string>

#include "netx/socket.h"

namespace netx {

// Waits for `events` (POLLIN or POLLOUT) on fd until the deadline or until
// `stop` fires. Errors and hang-ups count as ready.
[[nodiscard]] base::Result<Waited> WaitFd(int fd, short events, Deadline deadline, std::stop_token stop);

// "ip:port" of a socket address: IPv6 in brackets, IPv4-mapped IPv6 as IPv4.
std::string SockaddrText(const sockaddr_storage& ss);

}  // namespace netx
