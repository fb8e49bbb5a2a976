// The errors of the secured link. Callers test them by identity:
//
//   if (res.error().Is(netx::ErrBadCode)) ...
//
// The values carry translated texts; they are made on first use, after the
// language of the run has been chosen, and then reused.
#pragma once

#include <string_view>

#include "base/error.h"

namespace netx {

// Rejections of the handshake. All but ErrServerProof and ErrProtocol travel as
// a TBye word from the accepting side to the dialling side.
inline constexpr base::ErrorId ErrBadCode{"netx.bad-code"};
inline constexpr base::ErrorId ErrNeedCode{"netx.need-code"};
inline constexpr base::ErrorId ErrServerProof{"netx.server-proof"};
inline constexpr base::ErrorId ErrProtocol{"netx.protocol"};
inline constexpr base::ErrorId ErrVersion{"netx.version"};
inline constexpr base::ErrorId ErrDenied{"netx.denied"};
inline constexpr base::ErrorId ErrNoAnswer{"netx.no-answer"};
inline constexpr base::ErrorId ErrPaused{"netx.paused"};
inline constexpr base::ErrorId ErrInvited{"netx.invited"};
inline constexpr base::ErrorId ErrBusy{"netx.busy"};
inline constexpr base::ErrorId ErrFull{"netx.full"};

// The dialling side's refusal for a TBye text that is none of the words.
inline constexpr base::ErrorId ErrRefused{"netx.refused"};
// The requester gave up while the accepting side waited for its user.
inline constexpr base::ErrorId ErrRequestCancelled{"netx.request-cancelled"};
// The caller's stop token ended the operation.
inline constexpr base::ErrorId ErrCancelled{"netx.cancelled"};
// A deadline passed.
inline constexpr base::ErrorId ErrTimeout{"netx.timeout"};
// The peer closed the connection, or Close() was called.
inline constexpr base::ErrorId ErrClosed{"netx.closed"};

// The error value of one of the families above (with its translated text).
const base::Error& ErrorOf(const base::ErrorId& id);

// The TBye word of a rejection, or empty for a family that has none.
std::string_view WordOf(const base::ErrorId& id);

// The dialling side's error for a TBye text: the family of a known word
// ("pause" included), else ErrRefused with the text in its message.
base::Error ErrorForWord(std::string_view word);

}  // namespace netx
