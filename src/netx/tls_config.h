// TLS settings of both sides. The accepting side presents a self-signed
// certificate made at every start; the dialling side does not verify it, because
// the proofs of the handshake, bound to the session, authenticate the peer.
// Both sides speak TLS 1.3 only, without session tickets or resumption.
#pragma once

#include <memory>

#include "base/error.h"

struct ssl_ctx_st;

namespace netx {

// Shared, immutable TLS settings. Cheap to copy; safe from any thread.
class TLSConfig {
 public:
  TLSConfig() = default;
  bool Valid() const { return ctx_ != nullptr; }
  // The OpenSSL context (for this package's connection set-up).
  ssl_ctx_st* Ctx() const { return ctx_.get(); }

 private:
  friend base::Result<TLSConfig> NewServerTLSConfig();
  friend base::Result<TLSConfig> clientTLSConfig();
  explicit TLSConfig(std::shared_ptr<ssl_ctx_st> ctx) : ctx_(std::move(ctx)) {}
  std::shared_ptr<ssl_ctx_st> ctx_;
};

// The accepting side's settings with a new ECDSA P-256 key and certificate.
// Made once by the node at start.
[[nodiscard]] base::Result<TLSConfig> NewServerTLSConfig();

// The dialling side's settings: TLS 1.3, no certificate verification, no
// server name.
[[nodiscard]] base::Result<TLSConfig> clientTLSConfig();

}  // namespace netx
