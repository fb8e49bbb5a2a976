#include "geom/place.h"

#include <string>

#include "geom/words.h"
#include "i18n/i18n.h"

namespace geom {

std::string Place::String() const {
  switch (align) {
    case AlignStart:
      return side.String() + "-start";
    case AlignEnd:
      return side.String() + "-end";
    default:
      return side.String();
  }
}

std::string Place::AlignString() const {
  switch (align) {
    case AlignStart:
      return "start";
    case AlignEnd:
      return "end";
    default:
      return "";
  }
}

std::string Place::Korean() const {
  const std::string word = side.Korean();
  const bool across = side == Top || side == Bottom;  // the part runs left to right
  switch (align) {
    case AlignStart:
      return across ? i18n::Tf("%s 왼편", word) : i18n::Tf("%s 위편", word);
    case AlignEnd:
      return across ? i18n::Tf("%s 오른편", word) : i18n::Tf("%s 아래편", word);
    default:
      return word;
  }
}

ParsedAlign ParseAlign(std::string_view text) {
  const std::string word = detail::TrimLower(text);
  if (word.empty() || word == "center" || word == "middle") return ParsedAlign{AlignCenter, true};
  if (word == "start") return ParsedAlign{AlignStart, true};
  if (word == "end") return ParsedAlign{AlignEnd, true};
  return ParsedAlign{AlignCenter, false};
}

ParsedPlace ParsePlace(std::string_view text) {
  std::string word = detail::TrimLower(text);
  Align align = AlignCenter;
  constexpr std::string_view kStart = "-start";
  constexpr std::string_view kEnd = "-end";
  if (word.size() >= kStart.size() && word.ends_with(kStart)) {
    align = AlignStart;
    word.resize(word.size() - kStart.size());
  } else if (word.size() >= kEnd.size() && word.ends_with(kEnd)) {
    align = AlignEnd;
    word.resize(word.size() - kEnd.size());
  }
  const ParsedSide side = ParseSide(word);
  if (!side.ok) return ParsedPlace{Place{None, AlignCenter}, false};
  return ParsedPlace{Place{side.side, align}, true};
}

}  // namespace geom
