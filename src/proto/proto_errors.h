// The one error value of the wire codec and its record parsers.
#pragma once

#include "base/error.h"

namespace proto {

// Identity of every malformed or unencodable frame and of every record that
// does not parse: test with err.Is(proto::kErrBadFrame).
inline constexpr base::ErrorId kErrBadFrame{"proto.ErrBadFrame"};

// The codec's error value ("잘못된 메시지" in the language of the run). Made
// on first use, so the first call must come after the language is chosen:
// the program calls Init() at start. Thread-safe.
const base::Error& ErrBadFrame();

// Makes the translated error values of this package. Call once at start,
// after the language is chosen; later calls do nothing.
void Init();

}  // namespace proto
