// The accepting side of the secured handshake.
#pragma once

#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "base/error.h"
#include "netx/auth.h"
#include "netx/conn.h"
#include "netx/socket.h"
#include "netx/tls_config.h"
#include "proto/records.h"

namespace netx {

// What ServerHandshake found. On success `conn` is set and the caller must
// answer with Conn::SendWelcome, or with a TBye and Close(). On failure `conn`
// is null (the connection is already answered and closed) and `error` is set.
// `peer` is set whenever the hello was read, also on failure (for notices).
struct Accepted {
  std::unique_ptr<Conn> conn;
  std::optional<proto::Intro> peer;
  std::string mode;
  std::optional<base::Error> error;

  bool ok() const { return !error.has_value(); }
};

// Runs TLS 1.3 on an accepted connection, reads the hello and checks it by
// its mode against `keys`: the pairing code (by SPAKE2: this side answers the
// dialler's share and judges its confirmation under the confirm lock, see
// Keys), a one-use pass, the group key, an invitation, or a request that the
// user approves once the dialler has revealed the nonce it committed to. A
// rejection is told to the dialler with its TBye word ("bad-code" one second
// late) and returned as its error family; a hello that is not this program's,
// or a later message out of form, is kErrProtocol and gets no answer. A code or
// request hello of the earlier handshake is answered "version". A dialler
// that gives up in the middle ends the attempt without a word (kErrClosed, or
// kErrRequestCancelled for a request). The handshake has 10 s, a request the
// approval time on top. When `stop` fires the handshake ends with
// kErrCancelled. Blocks the calling task.
[[nodiscard]] Accepted ServerHandshake(Socket sock, const TLSConfig& tls, const Keys& keys, const Timing& timing = {},
                                       std::stop_token stop = {});

}  // namespace netx
