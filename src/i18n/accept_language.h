// Parsing of an HTTP Accept-Language header.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace i18n {

// The language ranges of the header, highest quality first (equal qualities
// keep their order). Ranges with quality 0 and the wildcard "*" are left out.
// Nothing (std::nullopt) when the header does not follow the header's
// grammar or lists more than kMaxAcceptRanges ranges.
std::optional<std::vector<std::string>> ParseAcceptLanguage(std::string_view header);

inline constexpr size_t kMaxAcceptRanges = 100;

}  // namespace i18n
