// The settings file's text form. Internal to config.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "config/config.h"

namespace config::detail {

// The whole record as the file holds it: a JSON object with two-space
// indentation, keys in field order, map keys sorted, "<", ">" and "&" written
// as \u003c, \u003e and \u0026, and one final newline. The caller holds the
// record's lock.
[[nodiscard]] base::Result<std::string> Encode(const Config& c);

// Fills the fields of an empty record from the file's text. On an error the
// record may be half filled; the caller throws it away.
[[nodiscard]] base::Result<void> Decode(std::string_view text, Config& c);

}  // namespace config::detail
