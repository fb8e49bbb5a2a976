// The fixed texts of the secured handshake that this program chose for itself.
//
// Every build of the program, on every system and in every version that speaks
// protocol 5, must use exactly these bytes: they key and salt the proofs and the
// check number, so changing one breaks pairing with every other computer. Each
// text is checked against its length at compile time.
#pragma once

#include <string_view>

namespace netx {

// Label of the TLS exporter value that binds the proofs to one TLS session.
inline constexpr std::string_view kExporterLabel = "EXPORTER-kestrelpass-link-proof";
static_assert(kExporterLabel.size() == 31);

// Bytes that precede the role word and the exporter value in every proof.
inline constexpr std::string_view kProofPrefix = "kestrelpass/prf";
static_assert(kProofPrefix.size() == 15);

// Bytes that precede the exporter value and both nonces in the check
// number's digest.
inline constexpr std::string_view kCheckPrefix = "kestrelpass-check/";
static_assert(kCheckPrefix.size() == 18);

// Bytes that precede the dialler's nonce in its commitment (mode "request").
inline constexpr std::string_view kCommitPrefix = "kestrelpass check commit";
static_assert(kCommitPrefix.size() == 24);

// Mode "code" runs SPAKE2: the bytes that precede the normalised code in the
// digest that becomes the password scalar w, and the two parties' identities
// (the dialler is A, the accepting side B).
inline constexpr std::string_view kSpakeWPrefix = "kestrelpass spake2 w";
static_assert(kSpakeWPrefix.size() == 20);
inline constexpr std::string_view kSpakeClientId = "kestrelpass client";
static_assert(kSpakeClientId.size() == 18);
inline constexpr std::string_view kSpakeServerId = "kestrelpass server";
static_assert(kSpakeServerId.size() == 18);

// Key prefixes of the modes that carry a secret in an HMAC proof; the secret
// follows. Mode "code" has none: its code never keys a proof.
inline constexpr std::string_view kPassKeyPrefix = "kestrelpass-pass:";
static_assert(kPassKeyPrefix.size() == 17);
inline constexpr std::string_view kGroupKeyPrefix = "kestrelpass-group:";
static_assert(kGroupKeyPrefix.size() == 18);

// Whole keys of the modes without a secret: they only bind a message to its session.
inline constexpr std::string_view kInviteKey = "kestrelpass-invite";
static_assert(kInviteKey.size() == 18);
inline constexpr std::string_view kRequestKey = "kestrelpass-request";
static_assert(kRequestKey.size() == 19);

// Role words of the two proofs.
inline constexpr std::string_view kClientRole = "client";
inline constexpr std::string_view kServerRole = "server";

// Handshake modes (the hello's "auth").
inline constexpr std::string_view kModeCode = "code";
inline constexpr std::string_view kModePass = "pass";
inline constexpr std::string_view kModeGroup = "group";
inline constexpr std::string_view kModeInvite = "invite";
inline constexpr std::string_view kModeRequest = "request";

// Rejection words carried by TBye during the handshake.
inline constexpr std::string_view kWordBadCode = "bad-code";
inline constexpr std::string_view kWordNeedCode = "need-code";
inline constexpr std::string_view kWordBusy = "busy";
inline constexpr std::string_view kWordFull = "full";
inline constexpr std::string_view kWordDenied = "denied";
inline constexpr std::string_view kWordInvited = "invited";
inline constexpr std::string_view kWordTimeout = "timeout";
inline constexpr std::string_view kWordVersion = "version";
inline constexpr std::string_view kWordPause = "pause";
// The only word the dialling side sends: it gives up a request.
inline constexpr std::string_view kWordCancel = "cancel";

}  // namespace netx
