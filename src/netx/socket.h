// The operating system's sockets behind a small interface, so the rest of the
// package is the same on every system. The POSIX code is in socket_unix.cpp.
//
// Sockets here are non-blocking; waits happen in Wait(), bounded by a deadline
// (a poll time-out) and cancelled by a stop token.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/error.h"

namespace netx {

// An absolute moment on the steady clock; empty means no deadline.
using Deadline = std::optional<base::TimePoint>;

// Where the system allows it (Socket::Tune): the receive buffer of every
// link socket, fixed instead of grown by the system, and the most bytes
// written but not yet sent that the socket takes before a write waits.
// Bulk data shares the stream with input, and TCP cannot let a pointer move
// overtake bytes already in these buffers: left to grow, the receive buffer
// held milliseconds of file data in front of every move while a batch ran.
// With both bounded, file data waits in the link's own queues instead, where
// input goes first. 128 KiB still fills a gigabit LAN at a round trip of
// 1 ms.
inline constexpr int kRecvBuffer = 131072;
inline constexpr int kUnsentLimit = 32768;

enum class WaitFor { kRead, kWrite };
enum class Waited { kReady, kTimeout, kStopped };

// The outcome of one non-blocking transfer.
struct Io {
  enum Status { kDone, kAgain, kEnd, kFailed };
  Status status = kFailed;
  size_t n = 0;  // bytes moved when kDone
  int err = 0;   // the system error when kFailed
};

// One TCP connection. Owns its descriptor; movable, not copyable.
// Shutdown() may be called from any thread while another one waits or
// transfers; everything else belongs to one thread at a time, and Close()
// only once nobody else uses the socket.
class Socket {
 public:
  Socket() = default;
  ~Socket() { Close(); }
  Socket(Socket&& other) noexcept;
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  // Connects to host:port (a name or an IPv4 or IPv6 address) within
  // `timeout`, trying each resolved address in turn. TCP keep-alive probes
  // start after `keep_alive` idle and repeat at that interval.
  [[nodiscard]] static base::Result<Socket> Connect(std::string_view host, std::string_view port,
                                                    base::Duration timeout, base::Duration keep_alive,
                                                    std::stop_token stop = {});

  bool Valid() const { return fd_ >= 0; }

  // Send buffer and no-delay, and on Unix the fixed receive buffer and the
  // unsent limit (kRecvBuffer, kUnsentLimit); silently skipped where the
  // socket lacks them.
  void Tune(int send_buffer);

  Io Recv(std::span<char> buf);
  // Like Recv, but leaves the bytes in place (first-byte sniffing).
  Io Peek(std::span<char> buf);
  // Never raises SIGPIPE.
  Io Send(std::span<const char> buf);

  // Waits until the socket is readable or writable (an error or hang-up counts
  // as ready: the next transfer reports it), the deadline passes, or `stop`
  // fires.
  [[nodiscard]] base::Result<Waited> Wait(WaitFor what, Deadline deadline, std::stop_token stop = {}) const;

  // Ends both directions: waiters wake and transfers fail. Never blocks;
  // thread-safe; the descriptor stays allocated until Close().
  void Shutdown();
  // Releases the descriptor. Idempotent.
  void Close();

  // "ip:port" of the peer (IPv6 in brackets; IPv4-mapped IPv6 as plain IPv4),
  // empty when unknown.
  std::string RemoteAddr() const;
  // "ip:port" of this end, in the same form; empty when unknown.
  std::string LocalAddr() const;

 private:
  friend class Listener;
  explicit Socket(intptr_t fd) : fd_(fd) {}
  intptr_t fd_ = -1;  // the system's handle; -1 when none
  // Raised by Shutdown() for the waits that cannot see it otherwise
  // (Winsock's); kept in the socket itself, so that it goes with the socket
  // and never with a handle number the system may give out again.
  std::atomic<bool> shut_{false};
};

// A listening TCP socket. Accept() belongs to one thread; Close() may come
// from another only after Accept() has returned or its stop token fired.
class Listener {
 public:
  Listener() = default;
  ~Listener() { Close(); }
  Listener(Listener&& other) noexcept;
  Listener& operator=(Listener&& other) noexcept;
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Listens on an IP address ("" for every IPv4 address; an IPv6 address may
  // come in brackets) and port (0 picks a free one).
  [[nodiscard]] static base::Result<Listener> Listen(std::string_view host, uint16_t port);

  // The bound port.
  uint16_t Port() const { return port_; }

  // Waits for the next connection; a fired stop token gives kErrCancelled.
  // Accepted sockets are non-blocking and send keep-alive probes after
  // `keep_alive` idle.
  [[nodiscard]] base::Result<Socket> Accept(std::stop_token stop, base::Duration keep_alive);

  void Close();

 private:
  intptr_t fd_ = -1;
  uint16_t port_ = 0;
};

// Reads what has arrived into `buf`, waiting for it until the deadline
// passes or `stop` fires: the count of bytes read, 0 at the end of the
// stream, kErrTimeout or kErrCancelled when the wait ended first, or the
// system's error ("recv: ..."). For one-thread users of a socket, such as
// the small web servers reading a request.
[[nodiscard]] base::Result<size_t> RecvWithin(Socket& sock, std::span<char> buf, Deadline deadline,
                                              std::stop_token stop = {});

// Splits "host:port" or "[v6]:port". Empty result when there is no port part.
std::optional<std::pair<std::string, std::string>> SplitHostPort(std::string_view addr);

// The host part of an address text, or the whole text when it has no port.
std::string HostOf(std::string_view addr);

}  // namespace netx
