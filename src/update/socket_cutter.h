// Ends an HTTP client's exchange from another thread by shutting its socket
// down. The client's own stop is not used: on an HTTPS connection it can
// deadlock with the request it stops. The cutter holds a duplicate of each
// socket the client opens, so a shutdown can never hit a socket number that
// the client has closed and the system has given to another connection.
//
// Threads: Adopt runs on the client's thread, Cut on the watchdog's; both
// take mu_, a leaf lock.
#pragma once

#include <cstdint>
#include <mutex>

namespace update {

class SocketCutter {
 public:
  SocketCutter() = default;
  ~SocketCutter();
  SocketCutter(const SocketCutter&) = delete;
  SocketCutter& operator=(const SocketCutter&) = delete;

  // The client made `sock` (a descriptor, or a SOCKET on Windows) for the
  // exchange. One made after the cut is cut at once.
  void Adopt(std::uintptr_t sock);
  // The watchdog's action.
  void Cut();

 private:
  // Closes the held duplicate, if any. Called with mu_ held.
  void release();
  // Shuts the held duplicate down, if any. Called with mu_ held.
  void shutdownHeld();

  // The steps each system does its own way, in socket_cutter_<system>.cpp.
  // Answers a duplicate of `sock` that names the same connection, or kNone.
  static std::uintptr_t duplicate(std::uintptr_t sock);
  static void shutdownBoth(std::uintptr_t sock);
  static void closeSocket(std::uintptr_t sock);

  std::mutex mu_;
  bool cut_ = false;  // Guarded by mu_.
  // Our duplicate of the client's socket; kNone when there is none.
  static constexpr std::uintptr_t kNone = ~std::uintptr_t{0};
  std::uintptr_t dup_ = kNone;  // Guarded by mu_.
};

}  // namespace update
