// An OpenSSL BIO over a netx::Socket, so TLS uses the package's own transfers
// (which never raise SIGPIPE) on every system. TLS reads from the socket; what
// it writes is kept in memory for the connection to send outside its SSL lock.
#pragma once

#include <string>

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
  // Where TLS's output goes: appended, never refused. Not owned.
  std::string* out = nullptr;
};

// A new BIO over `state`, which must outlive it. Null when out of memory.
bio_st* NewSocketBio(SocketBio* state);

}  // namespace netx
