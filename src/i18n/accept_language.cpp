#include "i18n/accept_language.h"

#include <algorithm>

namespace i18n {

namespace {

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsSpace(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// language-range = 1*8ALPHA *("-" 1*8alphanum) / "*". Underscores are taken
// as hyphens: some clients send locale names.
bool ValidRange(std::string_view range) {
  if (range == "*") return true;
  size_t start = 0;
  bool first = true;
  while (true) {
    size_t end = range.find_first_of("-_", start);
    std::string_view part = range.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (part.empty() || part.size() > 8) return false;
    for (char c : part) {
      if (!(IsAlpha(c) || (!first && IsDigit(c)))) return false;
    }
    if (end == std::string_view::npos) return true;
    start = end + 1;
    first = false;
  }
}

// qvalue = "0" ["." *DIGIT] / "1" ["." *"0"], in thousandths. Clients that
// send more than the three decimals allowed are still understood.
std::optional<int> ParseQuality(std::string_view q) {
  if (q.empty() || (q[0] != '0' && q[0] != '1')) return std::nullopt;
  int whole = q[0] - '0';
  int thousandths = 0;
  if (q.size() > 1) {
    if (q[1] != '.') return std::nullopt;
    int scale = 100;
    for (char c : q.substr(2)) {
      if (!IsDigit(c)) return std::nullopt;
      thousandths += (c - '0') * scale;
      scale /= 10;
    }
    if (whole == 1 && q.substr(2).find_first_not_of('0') != std::string_view::npos) return std::nullopt;
  }
  return whole * 1000 + thousandths;
}

}  // namespace

std::optional<std::vector<std::string>> ParseAcceptLanguage(std::string_view header) {
  struct Range {
    std::string_view tag;
    int quality;
  };
  std::vector<Range> ranges;
  size_t count = 0;
  while (true) {
    size_t comma = header.find(',');
    std::string_view element = Trim(header.substr(0, comma));
    if (!element.empty()) {
      if (++count > kMaxAcceptRanges) return std::nullopt;
      size_t semi = element.find(';');
      std::string_view tag = Trim(element.substr(0, semi));
      int quality = 1000;
      if (semi != std::string_view::npos) {
        std::string_view weight = Trim(element.substr(semi + 1));
        if (weight.size() < 2 || (weight[0] != 'q' && weight[0] != 'Q') || weight[1] != '=') return std::nullopt;
        auto q = ParseQuality(weight.substr(2));
        if (!q) return std::nullopt;
        quality = *q;
      }
      if (!ValidRange(tag)) return std::nullopt;
      if (quality > 0 && tag != "*") ranges.push_back({tag, quality});
    }
    if (comma == std::string_view::npos) break;
    header.remove_prefix(comma + 1);
  }
  std::stable_sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.quality > b.quality; });
  std::vector<std::string> tags;
  tags.reserve(ranges.size());
  for (const Range& r : ranges) tags.emplace_back(r.tag);
  return tags;
}

}  // namespace i18n
