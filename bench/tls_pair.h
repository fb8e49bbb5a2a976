// A linked pair of secured connections over 127.0.0.1 (a real handshake in
// group mode), and a plain TCP pair as the baseline beside it.
#pragma once

#include <memory>
#include <string>

#include "netx/conn.h"

namespace bench {

struct ConnPair {
  std::unique_ptr<netx::Conn> dialler;
  std::unique_ptr<netx::Conn> acceptor;
  std::string error;  // set when the pair could not be made
};

// Dials a one-shot accepting side on a free loopback port.
ConnPair MakeConnPair();

// Two blocking TCP sockets connected over 127.0.0.1 with TCP_NODELAY, as the
// link sets it. Closed by the destructor.
struct TcpPair {
  TcpPair();
  ~TcpPair();
  TcpPair(const TcpPair&) = delete;
  TcpPair& operator=(const TcpPair&) = delete;
  bool Ok() const { return a >= 0 && b >= 0; }
  int a = -1;
  int b = -1;
};

// Writes or reads exactly n bytes on a blocking descriptor; false on failure.
bool WriteAll(int fd, const char* p, size_t n);
bool ReadAll(int fd, char* p, size_t n);

}  // namespace bench
