// The Windows back end of the language matcher. Windows offers no matcher
// over an application's own list of languages, and the list is short, so the
// rules the program needs are here: the language decides, except for Chinese,
// where the script decides and a region implies its script; legacy codes are
// replaced by their current ones; the first wanted tag that fits wins.
#include <algorithm>
#include <cctype>
#include <optional>
#include <utility>
#include <vector>

#include "i18n/matcher.h"

namespace i18n {

namespace {

struct Tag {
  std::string language;  // Lower case.
  std::string script;    // Title case, or empty.
  std::string region;    // Upper case, or empty.
};

bool allAlpha(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; });
}
bool allAlnum(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}
bool allDigit(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Language codes that were replaced by others.
std::string_view currentCode(std::string_view lang) {
  static constexpr std::pair<std::string_view, std::string_view> kLegacy[] = {
      {"cmn", "zh"}, {"iw", "he"},  {"in", "id"},  {"ji", "yi"},  {"jw", "jv"},  {"mo", "ro"},
      {"kor", "ko"}, {"jpn", "ja"}, {"zho", "zh"}, {"chi", "zh"}, {"deu", "de"}, {"ger", "de"},
      {"eng", "en"}, {"fra", "fr"}, {"fre", "fr"}, {"spa", "es"}, {"por", "pt"}};
  for (const auto& [old, now] : kLegacy) {
    if (lang == old) return now;
  }
  return lang;
}

// A BCP 47 tag's language, script and region; nothing when the tag does not
// parse. Extensions and private parts after them are ignored.
std::optional<Tag> parse(std::string_view text) {
  std::vector<std::string_view> parts;
  while (true) {
    const size_t dash = text.find_first_of("-_");
    parts.push_back(text.substr(0, dash));
    if (dash == std::string_view::npos) break;
    text.remove_prefix(dash + 1);
  }
  const std::string_view first = parts.front();
  if (first.size() < 2 || first.size() > 8 || first.size() == 4 || !allAlpha(first)) return std::nullopt;
  Tag tag;
  tag.language = std::string(currentCode(lower(first)));
  size_t i = 1;
  // Extended language subtags (three letters each, as in "zh-cmn-Hans")
  // refine the language without changing it here.
  while (i < parts.size() && i < 4 && parts[i].size() == 3 && allAlpha(parts[i])) ++i;
  if (i < parts.size() && parts[i].size() == 4 && allAlpha(parts[i])) {
    tag.script = lower(parts[i]);
    tag.script[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(tag.script[0])));
    ++i;
  }
  if (i < parts.size() &&
      ((parts[i].size() == 2 && allAlpha(parts[i])) || (parts[i].size() == 3 && allDigit(parts[i])))) {
    tag.region = lower(parts[i]);
    for (char& c : tag.region) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ++i;
  }
  for (; i < parts.size(); ++i) {
    if (parts[i].empty() || parts[i].size() > 8 || !allAlnum(parts[i])) return std::nullopt;
  }
  return tag;
}

// The script a tag is written in when it does not say: only Chinese has two
// scripts that matter here, and its traditional script belongs to Taiwan,
// Hong Kong and Macao.
std::string scriptOf(const Tag& tag) {
  if (!tag.script.empty()) return tag.script;
  if (tag.language != "zh") return {};
  if (tag.region == "TW" || tag.region == "HK" || tag.region == "MO") return "Hant";
  return "Hans";
}

class TableMatcher final : public Matcher {
 public:
  explicit TableMatcher(std::span<const std::string_view> supported) {
    for (std::string_view s : supported) {
      std::optional<Tag> tag = parse(s);
      supported_.push_back(tag.value_or(Tag{}));
    }
  }

  // i18n::Matcher
  std::optional<size_t> Best(std::span<const std::string> desired) const override {
    for (const std::string& text : desired) {
      std::optional<Tag> want = parse(text);
      if (!want) continue;
      const std::string want_script = scriptOf(*want);
      std::optional<size_t> language_only;
      for (size_t i = 0; i < supported_.size(); ++i) {
        const Tag& have = supported_[i];
        if (have.language.empty() || have.language != want->language) continue;
        if (scriptOf(have) == want_script) return i;
        if (!language_only && want->language != "zh") language_only = i;
      }
      if (language_only) return language_only;
    }
    return std::nullopt;
  }

 private:
  std::vector<Tag> supported_;
};

}  // namespace

std::unique_ptr<Matcher> NewMatcher(std::span<const std::string_view> supported) {
  return std::make_unique<TableMatcher>(supported);
}

}  // namespace i18n
