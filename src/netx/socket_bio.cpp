#include "netx/socket_bio.h"

#include <openssl/bio.h>

#include <climits>

namespace netx {
namespace {

SocketBio* State(BIO* b) { return static_cast<SocketBio*>(BIO_get_data(b)); }

int BioWrite(BIO* b, const char* data, size_t len, size_t* written) {
  BIO_clear_retry_flags(b);
  SocketBio* st = State(b);
  Io io = st->sock->Send(std::span<const char>(data, len));
  switch (io.status) {
    case Io::kDone:
      *written = io.n;
      return 1;
    case Io::kAgain:
      BIO_set_retry_write(b);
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

int BioRead(BIO* b, char* data, size_t len, size_t* read) {
  BIO_clear_retry_flags(b);
  SocketBio* st = State(b);
  Io io = st->sock->Recv(std::span<char>(data, len));
  switch (io.status) {
    case Io::kDone:
      *read = io.n;
      return 1;
    case Io::kAgain:
      BIO_set_retry_read(b);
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

long BioCtrl(BIO*, int cmd, long, void*) {
  // Writes go straight to the socket, so there is nothing to flush.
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
