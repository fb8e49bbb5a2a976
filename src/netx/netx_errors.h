// The errors of the secured link. Callers test them by identity:
//
//   if (res.error().Is(netx::kErrBadCode)) ...
//
// The values carry translated texts; they are made on first use, after the
// language of the run has been chosen, and then reused.
#pragma once

#include <string_view>

#include "base/error.h"

namespace netx {

// Rejections of the handshake. All but kErrServerProof and kErrProtocol travel as
// a TBye word from the accepting side to the dialling side.
inline constexpr base::ErrorId kErrBadCode{"netx.bad-code"};
inline constexpr base::ErrorId kErrNeedCode{"netx.need-code"};
inline constexpr base::ErrorId kErrServerProof{"netx.server-proof"};
inline constexpr base::ErrorId kErrProtocol{"netx.protocol"};
inline constexpr base::ErrorId kErrVersion{"netx.version"};
inline constexpr base::ErrorId kErrDenied{"netx.denied"};
inline constexpr base::ErrorId kErrNoAnswer{"netx.no-answer"};
inline constexpr base::ErrorId kErrPaused{"netx.paused"};
inline constexpr base::ErrorId kErrInvited{"netx.invited"};
inline constexpr base::ErrorId kErrBusy{"netx.busy"};
inline constexpr base::ErrorId kErrFull{"netx.full"};

// The dialling side's refusal for a TBye text that is none of the words.
inline constexpr base::ErrorId kErrRefused{"netx.refused"};
// The requester gave up while the accepting side waited for its user.
inline constexpr base::ErrorId kErrRequestCancelled{"netx.request-cancelled"};
// Nothing listens at the dialled address: the system refused the TCP
// connection (not the peer's handshake, which is kErrRefused).
inline constexpr base::ErrorId kErrConnRefused{"netx.conn-refused"};
// The caller's stop token ended the operation.
inline constexpr base::ErrorId kErrCancelled{"netx.cancelled"};
// A deadline passed.
inline constexpr base::ErrorId kErrTimeout{"netx.timeout"};
// The peer closed the connection, or Close() was called.
inline constexpr base::ErrorId kErrClosed{"netx.closed"};

// The error value of one of the families above (with its translated text).
const base::Error& ErrorOf(const base::ErrorId& id);

// The TBye word of a rejection, or empty for a family that has none.
std::string_view WordOf(const base::ErrorId& id);

// The dialling side's error for a TBye text: the family of a known word
// ("pause" included), else kErrRefused with the text in its message.
base::Error ErrorForWord(std::string_view word);

}  // namespace netx
