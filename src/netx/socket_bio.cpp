#include "netx/socket_bio.h"

#include <openssl/bio.h>

#include <climits>

namespace netx {
namespace {

SocketBio* State(BIO* b) { return static_cast<SocketBio*>(BIO_get_data(b)); }

// Answers one socket call as a BIO method does: 1 with `moved` set when bytes
// moved; otherwise 0, with the retry flag that `retry` raises when the socket
// would block, or the end or the error kept for the connection.
int Answer(BIO* b, const Io& io, size_t* moved, void (*retry)(BIO*)) {
  SocketBio* st = State(b);
  switch (io.status) {
    case Io::kDone:
      *moved = io.n;
      return 1;
    case Io::kAgain:
      retry(b);
      return 0;
    case Io::kEnd:
      st->eof = true;
      return 0;
    case Io::kFailed:
      st->last_err = io.err;
      return 0;
  }
  return 0;
}

int BioWrite(BIO* b, const char* data, size_t len, size_t* written) {
  BIO_clear_retry_flags(b);
  State(b)->out->append(data, len);
  *written = len;
  return 1;
}

int BioRead(BIO* b, char* data, size_t len, size_t* read) {
  BIO_clear_retry_flags(b);
  Io io = State(b)->sock->Recv(std::span<char>(data, len));
  State(b)->drained = io.status == Io::kAgain || (io.status == Io::kDone && io.n < len);
  return Answer(b, io, read, [](BIO* x) { BIO_set_retry_read(x); });
}

long BioCtrl(BIO*, int cmd, long, void*) {
  // The connection sends what was written; there is nothing to flush here.
  return cmd == BIO_CTRL_FLUSH ? 1 : 0;
}

int BioCreate(BIO* b) {
  BIO_set_init(b, 1);
  return 1;
}

int BioDestroy(BIO*) { return 1; }

BIO_METHOD* Method() {
  // One method table for the life of the process.
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "kestrelpass socket");
    if (m == nullptr) return m;
    BIO_meth_set_write_ex(m, BioWrite);
    BIO_meth_set_read_ex(m, BioRead);
    BIO_meth_set_ctrl(m, BioCtrl);
    BIO_meth_set_create(m, BioCreate);
    BIO_meth_set_destroy(m, BioDestroy);
    return m;
  }();
  return method;
}

}  // namespace

bio_st* NewSocketBio(SocketBio* state) {
  BIO_METHOD* m = Method();
  if (m == nullptr) return nullptr;
  BIO* b = BIO_new(m);
  if (b == nullptr) return nullptr;
  BIO_set_data(b, state);
  return b;
}

}  // namespace netx
