#include "geom/words.h"

#include <cstddef>
#include <cstdint>

#include "base/utf8.h"
#include "geom/lower_case.h"

namespace geom::detail {

std::string TrimLower(std::string_view text) {
  text = base::utf8::TrimSpace(text);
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
