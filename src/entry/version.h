// The program's version.
#pragma once

#include <string>
#include <string_view>

namespace entry {

// The version shown to the user and sent to peers.
inline constexpr std::string_view kVersion = "2.0.1";
// A fourth version part for hot fixes; "" or "0" means none.
inline constexpr std::string_view kHotfix = "2";

// The version with the hot fix as a fourth part when there is one: "2.0.1.2".
std::string BuildText(std::string_view version = kVersion, std::string_view hotfix = kHotfix);

}  // namespace entry
