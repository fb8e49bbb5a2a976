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

// Bytes that precede the exporter value in the check number's digest.
inline constexpr std::string_view kCheckPrefix = "kestrelpass-check/";
static_assert(kCheckPrefix.size() == 18);

// Key prefixes of the modes that carry a secret; the secret follows.
inline constexpr std::string_view kCodeKeyPrefix = "kestrelpass-code:";
static_assert(kCodeKeyPrefix.size() == 17);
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
