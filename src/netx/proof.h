// Proofs: HMAC-SHA256 over a fixed prefix, the role word and the session's TLS
// exporter value, keyed with the secret of the handshake mode. A proof made for
// one TLS session fails in any other, so a relay between two sessions cannot
// pass it on.
#pragma once

#include <string>
#include <string_view>

#include "netx/codes.h"

namespace netx {

enum class Role { kClient, kServer };

// The HMAC key of a mode: for "pass" the pass (given as `secret`), for
// "group" and any mode it does not know the group key, each after its mode's
// prefix; "invite" and "request" have fixed keys. Mode "code" has no proof
// key (a code would be found from its proof by trying all of them): it runs
// SPAKE2 instead, and callers never ask for its key.
std::string ModeKey(std::string_view mode, std::string_view secret, std::string_view group_key);

// The proof as 64 lower-case hexadecimal characters.
std::string MakeProof(std::string_view key, Role role, Ekm ekm);

// Whether `received` (hexadecimal in either case) is the proof of this key,
// role and session. Compares in constant time.
bool CheckProof(std::string_view key, Role role, Ekm ekm, std::string_view received);

}  // namespace netx
