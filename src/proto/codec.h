// Frame encoding and decoding. The codec knows nothing about connections,
// ordering or meaning; every malformed or unencodable frame is
// proto::kErrBadFrame and no input makes it fail in any other way.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "proto/msg.h"

namespace proto {

// Appends the complete frame of `msg` (length, type, payload) to `dst`.
// Refuses (kErrBadFrame, `dst` unchanged) an undefined type, a frame longer
// than kMaxFrame. Fixed-size messages append without allocating once `dst`
// has room. The data of fixed-size types is ignored.
[[nodiscard]] base::Result<void> Append(std::string& dst, const Msg& msg);

// Decodes one frame without its length field: the type byte, then the
// payload. The data is a fresh copy. Fixed-size types allocate nothing; bytes
// beyond the needed ones are ignored. Undefined types (and TLeave, TDrag)
// decode to a message with only Type set. An empty frame or a payload too
// short for its type is kErrBadFrame.
[[nodiscard]] base::Result<Msg> Decode(std::string_view frame);

}  // namespace proto
