#include "geom/words.h"

#include <cstddef>
#include <cstdint>

#include "base/utf8.h"
#include "geom/lower_case.h"

namespace geom::detail {
namespace {

bool IsSpace(char32_t c) {
  switch (c) {
    case U'\t':
    case U'\n':
    case U'\v':
    case U'\f':
    case U'\r':
    case U' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Length of the UTF-8 space at the start of s, or 0.
size_t SpaceAtStart(std::string_view s) {
  if (s.empty()) return 0;
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return IsSpace(b0) ? 1 : 0;
  size_t n = 0;
  char32_t c = 0;
  if ((b0 & 0xE0) == 0xC0) {
    n = 2;
    c = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    n = 3;
    c = b0 & 0x0F;
  } else {
    return 0;  // No space needs four bytes; invalid bytes are kept.
  }
  if (s.size() < n) return 0;
  for (size_t i = 1; i < n; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return 0;
    c = (c << 6) | (b & 0x3F);
  }
  return IsSpace(c) ? n : 0;
}

// Length of the UTF-8 space at the end of s, or 0.
size_t SpaceAtEnd(std::string_view s) {
  for (size_t n = 1; n <= 3 && n <= s.size(); ++n) {
    const auto b = static_cast<unsigned char>(s[s.size() - n]);
    if ((b & 0xC0) == 0x80) continue;  // continuation byte: look further back
    return SpaceAtStart(s.substr(s.size() - n)) == n ? n : 0;
  }
  return 0;
}

}  // namespace

std::string TrimLower(std::string_view text) {
  while (size_t n = SpaceAtStart(text)) text.remove_prefix(n);
  while (size_t n = SpaceAtEnd(text)) text.remove_suffix(n);
  // Letter by letter, whatever the script: a Turkish keyboard with Caps Lock
  // types "RİGHT", which is still the word "right".
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const base::utf8::Decoded d = base::utf8::Decode(text);
    if (d.rune == base::utf8::kRuneError && d.size == 1) {
      out.push_back(text.front());  // not UTF-8: kept as it is, matches no word
    } else {
      base::utf8::Append(out, SimpleLower(d.rune));
    }
    text.remove_prefix(d.size);
  }
  return out;
}

}  // namespace geom::detail
