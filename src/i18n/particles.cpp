#include <array>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "i18n/i18n.h"

namespace i18n {
namespace {

// A Korean particle written for both kinds of word ("을(를)": the first after
// a final consonant, the second after a vowel) and its two forms.
struct Pair {
  std::string_view both, after_consonant, after_vowel;
};
constexpr std::array<Pair, 6> kPairs{{
    {"을(를)", "을", "를"},
    {"이(가)", "이", "가"},
    {"은(는)", "은", "는"},
    {"과(와)", "과", "와"},
    {"와(과)", "과", "와"},
    {"(으)로", "으로", "로"},
}};

constexpr char32_t kFirstSyllable = 0xAC00;
constexpr char32_t kLastSyllable = 0xD7A3;
constexpr unsigned kRieul = 8;  // the final ㄹ, after which "(으)로" is "로"

// The code point that ends `s`, and its size; size 0 when `s` is empty or
// does not end in a whole code point.
base::utf8::Decoded LastRune(std::string_view s) {
  for (size_t back = 1; back <= 4 && back <= s.size(); ++back) {
    const auto lead = static_cast<unsigned char>(s[s.size() - back]);
    if ((lead & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const auto r = base::utf8::Decode(s.substr(s.size() - back));
    if (r.size == back) return r;
    break;
  }
  return {0, 0};
}

}  // namespace

std::string FixCountParticles(std::string text) {
  for (const Pair& p : kPairs) {
    for (size_t at = text.find(p.both); at != std::string::npos; at = text.find(p.both, at + 1)) {
      const std::string_view before(text.data(), at);
      const auto unit = LastRune(before);
      if (unit.size == 0 || unit.rune < kFirstSyllable || unit.rune > kLastSyllable) continue;
      // Only a counter after a number ("3개", "2건"): a name's particle stays
      // open, since the name may be in any script.
      const std::string_view number = before.substr(0, before.size() - unit.size);
      if (number.empty() || number.back() < '0' || number.back() > '9') continue;
      const unsigned final_consonant = static_cast<unsigned>(unit.rune - kFirstSyllable) % 28;
      const bool consonant = final_consonant != 0 && !(p.both == "(으)로" && final_consonant == kRieul);
      const std::string_view form = consonant ? p.after_consonant : p.after_vowel;
      text.replace(at, p.both.size(), form);
    }
  }
  return text;
}

}  // namespace i18n
