// Version texts of releases: "2.0.1", "v2.0.1", "2.0.1.3" (a hotfix of
// 2.0.1). Versions are always compared parsed, never as text, so "v2.0.1",
// "2.0.1" and "2.0.1.0" are one version.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace update {

// The numbers of a version text: surrounding white space and one leading
// "v" removed, then 1 to 4 dot-separated decimal numbers. None when the text
// is not a version (also when a number does not fit in 64 bits).
std::optional<std::vector<uint64_t>> ParseVersion(std::string_view text);

// `a` is newer than `b`. Missing positions count as 0; a text that is not a
// version is never newer, nor older.
bool Newer(std::string_view a, std::string_view b);

// The first three numbers of a four-part version ("2.0.1.7" gives "2.0.1");
// any other text is answered without its white space and leading "v".
std::string Base(std::string_view version);

}  // namespace update
