// Internal: the normal form of a typed side or place word.
#pragma once

#include <string>
#include <string_view>

namespace geom::detail {

// Removes white space (ASCII and Unicode spaces such as U+3000) from both
// ends and lowers the letters (SimpleLower).
std::string TrimLower(std::string_view text);

}  // namespace geom::detail
