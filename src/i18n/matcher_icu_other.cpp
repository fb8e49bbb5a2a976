// The ICU back end of the language matcher.
#include <unicode/localematcher.h>
#include <unicode/locid.h>

#include <vector>

#include "i18n/matcher.h"

namespace i18n {

namespace {

class IcuMatcher final : public Matcher {
 public:
  explicit IcuMatcher(std::span<const std::string_view> supported) {
    UErrorCode status = U_ZERO_ERROR;
    icu::LocaleMatcher::Builder builder;
    std::vector<icu::Locale> locales;
    for (std::string_view tag : supported) {
      locales.push_back(icu::Locale::forLanguageTag(icu::StringPiece(tag.data(), tag.size()), status));
    }
    if (U_FAILURE(status) || locales.empty()) return;
    builder.setSupportedLocales(locales.begin(), locales.end());
    builder.setDefaultLocale(&locales.front());
    icu::LocaleMatcher matcher = builder.build(status);
    if (U_FAILURE(status)) return;
    matcher_.emplace(std::move(matcher));
  }

  // i18n::Matcher
  std::optional<size_t> Best(std::span<const std::string> desired) const override {
    if (!matcher_) return std::nullopt;
    std::vector<icu::Locale> wanted;
    wanted.reserve(desired.size());
    for (const std::string& tag : desired) {
      UErrorCode status = U_ZERO_ERROR;
      icu::Locale parsed = icu::Locale::forLanguageTag(icu::StringPiece(tag.data(), tag.size()), status);
      if (U_FAILURE(status) || parsed.isBogus()) continue;
      // Replace deprecated and legacy codes (iw → he, cmn → zh, ...).
      icu::Locale canonical = icu::Locale::createCanonical(parsed.getName());
      if (canonical.isBogus()) continue;
      wanted.push_back(std::move(canonical));
    }
    if (wanted.empty()) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::RangeIterator<std::vector<icu::Locale>::const_iterator> it(wanted.cbegin(), wanted.cend());
    icu::LocaleMatcher::Result result = matcher_->getBestMatchResult(it, status);
    // The index is -1 when only the default locale came back, which means no
    // supported tag was close enough.
    if (U_FAILURE(status) || result.getSupportedIndex() < 0) return std::nullopt;
    return static_cast<size_t>(result.getSupportedIndex());
  }

 private:
  std::optional<icu::LocaleMatcher> matcher_;
};

}  // namespace

std::unique_ptr<Matcher> NewMatcher(std::span<const std::string_view> supported) {
  return std::make_unique<IcuMatcher>(supported);
}

}  // namespace i18n
