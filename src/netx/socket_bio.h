// An OpenSSL BIO over a netx::Socket, so TLS uses the package's own transfers
// (which never raise SIGPIPE) on every system.
#pragma once

#include "netx/socket.h"

struct bio_st;

namespace netx {

// What the BIO reads and writes through, and what it saw last.
struct SocketBio {
  Socket* sock = nullptr;  // not owned
  int last_err = 0;        // system error of the last failed transfer
  bool eof = false;        // the peer ended its side of the stream
  // The last read took less than it asked for, or nothing: the socket was
  // empty then.
  bool drained = false;
};

// A new BIO over `state`, which must outlive it. Null when out of memory.
bio_st* NewSocketBio(SocketBio* state);

}  // namespace netx
