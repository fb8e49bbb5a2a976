// Helpers shared by the Winsock files.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <stop_token>
#include <string>

#include "netx/socket.h"

namespace netx {

// Starts Winsock once per process; every Winsock file calls it before its
// first socket call. The result is kept: a failure is reported every time.
[[nodiscard]] base::Result<void> EnsureWinsock();

// A Winsock error as an Error with the nearest errno, so that callers test
// the same values on every system ("<call>: <text>").
base::Error SocketError(std::string_view call, int wsa_error);

// The nearest errno of a Winsock error.
int ErrnoOfSocketError(int wsa_error);

// Waits for `events` (POLLRDNORM or POLLWRNORM) on the socket until the
// deadline or until `stop` fires. Errors, hang-ups and a raised `shut` flag
// (the socket's Shutdown(); may be null) count as ready.
[[nodiscard]] base::Result<Waited> WaitSocket(SOCKET s, short events, Deadline deadline, std::stop_token stop,
                                              const std::atomic<bool>* shut = nullptr);

// "ip:port" of a socket address: IPv6 in brackets, IPv4-mapped IPv6 as IPv4.
std::string SockaddrText(const sockaddr_storage& ss);

// Makes a socket non-blocking and keeps it from programs started later.
[[nodiscard]] base::Result<void> PrepareSocket(SOCKET s);

}  // namespace netx
