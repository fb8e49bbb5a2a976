// Choosing a supported language from locale names, language tags and
// Accept-Language headers.
#include <array>
#include <memory>

#include "i18n/accept_language.h"
#include "i18n/i18n.h"
#include "i18n/matcher.h"

namespace i18n {

namespace {

// The supported tags, in the matcher's order of preference (English first:
// it is also the answer when nothing fits), and the parallel language codes.
constexpr std::array<std::string_view, 9> kMatchTags = {"en", "ko", "ja", "zh-Hans", "zh-Hant",
                                                        "de", "es", "fr", "pt-BR"};
constexpr std::array<std::string_view, 9> matchLangs = {"en", "ko", "ja", "zh-cn", "zh-tw", "de", "es", "fr", "pt-br"};

constexpr std::string_view kSpace = " \t\n\r\f\v";

const Matcher& SharedMatcher() {
  // Leaked on purpose, like the dictionaries: usable until the process ends.
  static const Matcher* const matcher = NewMatcher(kMatchTags).release();
  return *matcher;
}

// A locale name or tag as a BCP 47 tag: "de_DE.UTF-8@euro" becomes "de-DE".
// Empty for names that say nothing about a language ("", "C", "POSIX").
std::string TagOf(std::string_view name) {
  size_t first = name.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  name = name.substr(first, name.find_last_not_of(kSpace) - first + 1);
  name = name.substr(0, name.find_first_of(".@"));
  if (name == "C" || name == "POSIX") return {};
  std::string tag(name);
  for (char& c : tag) {
    if (c == '_') c = '-';
  }
  return tag;
}

}  // namespace

Lang Match(const std::vector<std::string>& names) {
  std::vector<std::string> tags;
  tags.reserve(names.size());
  for (const std::string& name : names) {
    std::string tag = TagOf(name);
    if (!tag.empty()) tags.push_back(std::move(tag));
  }
  if (tags.empty()) return Lang("en");
  std::optional<size_t> best = SharedMatcher().Best(tags);
  if (!best || *best >= matchLangs.size()) return Lang("en");
  return Lang(std::string(matchLangs[*best]));
}

Lang FromAccept(std::string_view header) {
  std::optional<std::vector<std::string>> tags = ParseAcceptLanguage(header);
  if (!tags || tags->empty()) return Current();
  return Match(*tags);
}

}  // namespace i18n
