// Language matching behind i18n::Match: one back end per system (ICU
// elsewhere, the Windows back end on Windows).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace i18n {

class Matcher {
 public:
  virtual ~Matcher() = default;

  // The index into the supported tags of the best match for `desired`
  // (BCP 47 tags, most wanted first; tags that do not parse are skipped), or
  // nothing when no supported tag fits at all. Const and thread-safe.
  virtual std::optional<size_t> Best(std::span<const std::string> desired) const = 0;
};

// A matcher over `supported` (BCP 47 tags, most preferred first when two fit
// equally well). Never fails: a back end that cannot start matches nothing.
std::unique_ptr<Matcher> NewMatcher(std::span<const std::string_view> supported);

}  // namespace i18n
