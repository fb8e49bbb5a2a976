// The dialling side of the secured handshake.
#pragma once

#include <memory>
#include <stop_token>
#include <string_view>

#include "base/error.h"
#include "netx/auth.h"
#include "netx/conn.h"
#include "proto/records.h"

namespace netx {

struct Dialed {
  std::unique_ptr<Conn> conn;  // the secured connection, no deadline set
  proto::Intro peer;           // the accepting side's welcome
};

// Opens TCP to "host:port" (4 s connect limit, keep-alive every 15 s), speaks
// TLS 1.3 without verifying the certificate, sends the hello (the caller's
// Intro with the product word, protocol, mode and the proof of `auth` bound to
// this session) and reads the answer. Mode "code" sends a SPAKE2 share in
// place of a proof, answers the accepting side's share with its key
// confirmation and checks the accepting side's confirmation in the welcome;
// mode "request" commits to a nonce in the hello, reveals it once the
// accepting side's nonce has come, and calls Auth::on_check in between. The
// whole handshake has 10 s (70 s for a request). Every failure closes the
// connection. Errors: the rejection families of errors.h for the answer's word
// (kErrRefused for another text), kErrServerProof when the accepting side's
// proof or confirmation does not check, kErrProtocol for a malformed or
// out-of-turn answer, kErrCancelled when `stop` fires (a request then tells the
// other side "cancel"), kErrTimeout, or the connection's own failure. A stop
// that comes once the dialler has said all it says (the hello, in mode "code"
// its confirmation; never a request) waits Timing::answer_after_stop for the
// answer before it cancels, and a welcome read then is returned as a success.
[[nodiscard]] base::Result<Dialed> Dial(std::stop_token stop, std::string_view addr, const Auth& auth,
                                        proto::Intro intro, const Timing& timing = {});

}  // namespace netx
