// Error values of the EI client. Callers branch on the identities; the texts
// are made in the language of the run.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"

namespace ei {

// No resumed device offers the interface (or none whose region holds the point).
inline constexpr base::ErrorId kErrNoDevice{"ei.ErrNoDevice"};
// A length field outside 16 bytes to 1 MiB.
inline constexpr base::ErrorId kErrBadLength{"ei.ErrBadLength"};
// A message shorter than its arguments.
inline constexpr base::ErrorId kErrTruncated{"ei.ErrTruncated"};
// The server sent disconnected.
inline constexpr base::ErrorId kErrDisconnected{"ei.ErrDisconnected"};
// The server closed the socket.
inline constexpr base::ErrorId kErrServerClosed{"ei.ErrServerClosed"};
// Our own side ended the client (Close).
inline constexpr base::ErrorId kErrClosed{"ei.ErrClosed"};

// "EI: 쓸 수 있는 장치가 없습니다", made once on first use.
const base::Error& ErrNoDevice();

base::Error BadLengthError(uint32_t length);
base::Error TruncatedError();
base::Error DisconnectedError(uint32_t reason, std::string_view explanation);
base::Error ServerClosedError();
base::Error ClosedError();

// Makes the translated error values of this package. Call once at start,
// after the language is chosen; later calls do nothing.
void Init();

}  // namespace ei
