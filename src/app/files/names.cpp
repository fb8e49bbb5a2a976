#include "app/files/names.h"

#include <array>
#include <vector>

#include "base/format.h"
#include "base/utf8.h"
#include "geom/lower_case.h"
#include "i18n/nfc.h"

namespace app::files {

namespace {

namespace utf8 = base::utf8;

// Longest extension, in characters, that a cut name keeps.
constexpr size_t kKeepExt = 20;

bool badChar(char32_t r) {
  if (r < 0x20) return true;
  switch (r) {
    case '<':
    case '>':
    case ':':
    case '"':
    case '/':
    case '\\':
    case '|':
    case '?':
    case '*':
      return true;
    default:
      return false;
  }
}

// The code points of valid UTF-8 text.
std::vector<std::string_view> runes(std::string_view s) {
  std::vector<std::string_view> out;
  while (!s.empty()) {
    const auto d = utf8::Decode(s);
    out.push_back(s.substr(0, d.size));
    s.remove_prefix(d.size);
  }
  return out;
}

// The longest prefix of `s` of at most `max` bytes that ends on a code point.
std::string_view cutBytes(std::string_view s, size_t max) {
  if (s.size() <= max) return s;
  size_t end = 0;
  while (end < s.size()) {
    const size_t step = utf8::Decode(s.substr(end)).size;
    if (end + step > max) break;
    end += step;
  }
  return s.substr(0, end);
}

bool reserved(std::string_view name) {
  static constexpr std::array<std::string_view, 22> kNames = {
      "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
      "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};
  const std::string first = base::utf8::LowerASCII(name.substr(0, name.find('.')));
  for (std::string_view r : kNames) {
    if (first == base::utf8::LowerASCII(r)) return true;
  }
  return false;
}

}  // namespace

std::pair<std::string_view, std::string_view> SplitExt(std::string_view name) {
  const size_t slash = name.rfind('/');
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {name, {}};
  return {name.substr(0, dot), name.substr(dot)};
}

std::string CleanName(std::string_view name) {
  // Invalid runs become one "_" each; control and reserved characters "_".
  std::string valid;
  bool in_bad = false;
  for (std::string_view s = name; !s.empty();) {
    const auto d = utf8::Decode(s);
    s.remove_prefix(d.size);
    if (d.rune == utf8::kRuneError && d.size == 1) {
      if (!in_bad) valid.push_back('_');
      in_bad = true;
      continue;
    }
    in_bad = false;
    if (badChar(d.rune)) {
      valid.push_back('_');
    } else {
      utf8::Append(valid, d.rune);
    }
  }
  std::string out = i18n::NFC(valid);
  // Normalisation never brings the characters above back, but it may join
  // marks; the cut below works on the normalised text.
  if (out.size() > kMaxNameBytes) {
    auto [stem, ext] = SplitExt(out);
    if (!ext.empty() && runes(ext).size() <= kKeepExt && ext.size() < kMaxNameBytes) {
      out = std::string(cutBytes(stem, kMaxNameBytes - ext.size())) + std::string(ext);
    } else {
      out = std::string(cutBytes(out, kMaxNameBytes));
    }
  }
  while (!out.empty() && (out.back() == ' ' || out.back() == '.')) out.pop_back();
  if (out.empty()) out = "_";
  if (reserved(out)) out = "_" + out;
  if (out.size() > kMaxNameBytes) {
    // Only the "_" in front can have pushed it over; drop a character at the
    // end of the stem, which keeps the name distinct from the device.
    auto [stem, ext] = SplitExt(out);
    out = std::string(cutBytes(stem, kMaxNameBytes - ext.size())) + std::string(ext);
  }
  return out;
}

std::optional<std::string> SafeRel(std::string_view rel) {
  if (rel.empty() || rel.size() > kMaxRelPath) return std::nullopt;
  if (rel.find('\\') != std::string_view::npos) return std::nullopt;
  std::string out;
  size_t start = 0;
  for (;;) {
    const size_t slash = rel.find('/', start);
    const std::string_view seg = rel.substr(start, slash == std::string_view::npos ? rel.npos : slash - start);
    if (seg.empty() || seg == "." || seg == "..") return std::nullopt;
    if (!out.empty()) out.push_back('/');
    out += CleanName(seg);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

std::string LowerName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::string_view s = name; !s.empty();) {
    const auto d = utf8::Decode(s);
    if (d.rune == utf8::kRuneError && d.size == 1) {
      out.push_back(s.front());
    } else {
      utf8::Append(out, geom::SimpleLower(d.rune));
    }
    s.remove_prefix(d.size);
  }
  return out;
}

std::string UniqueName(std::string_view name, std::set<std::string>& used) {
  if (used.insert(LowerName(name)).second) return std::string(name);
  auto [stem, ext] = SplitExt(name);
  for (uint64_t n = 2;; ++n) {
    std::string cand = base::Sprintf("%s (%d)%s", stem, n, ext);
    if (used.insert(LowerName(cand)).second) return cand;
  }
}

bool JunkFile(std::string_view name) {
  if (name.starts_with("._")) return true;
  const std::string low = base::utf8::LowerASCII(name);
  return low == ".ds_store" || low == "thumbs.db" || low == "desktop.ini" || low == ".localized";
}

}  // namespace app::files
