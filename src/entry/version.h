// The program's version.
#pragma once

#include <string>
#include <string_view>

namespace entry {

// The version shown to the user and sent to peers, "2.0.1".
extern const std::string_view kVersion;
// A fourth version part for hot fixes; "" or "0" means none.
extern const std::string_view kHotfix;

// The version with the hot fix as a fourth part when there is one: "2.0.1.2".
std::string BuildText(std::string_view version = kVersion, std::string_view hotfix = kHotfix);

}  // namespace entry
