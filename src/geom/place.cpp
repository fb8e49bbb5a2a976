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

namespace {

// The row of a place's phrases: the whole side, its start part, its end part.
int alignRow(Align align) { return align == AlignStart ? 1 : align == AlignEnd ? 2 : 0; }

// The column of a single side in the phrase tables (AllSides order); -1 for
// None and sets of sides.
int sideColumn(Side side) {
  for (size_t i = 0; i < AllSides.size(); ++i) {
    if (AllSides[i] == side) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

std::string Place::Beside() const {
  // Each phrase is a key of its own: the translations place the side words
  // where their language wants them ("links neben diesem PC", "über diesem PC").
  static constexpr std::string_view kPhrases[4][3] = {
      {i18n::Key("이 PC의 왼쪽"), i18n::Key("이 PC의 왼쪽 위편"), i18n::Key("이 PC의 왼쪽 아래편")},
      {i18n::Key("이 PC의 오른쪽"), i18n::Key("이 PC의 오른쪽 위편"), i18n::Key("이 PC의 오른쪽 아래편")},
      {i18n::Key("이 PC의 위쪽"), i18n::Key("이 PC의 위쪽 왼편"), i18n::Key("이 PC의 위쪽 오른편")},
      {i18n::Key("이 PC의 아래쪽"), i18n::Key("이 PC의 아래쪽 왼편"), i18n::Key("이 PC의 아래쪽 오른편")},
  };
  const int col = sideColumn(side);
  if (col < 0) return std::string(i18n::T("없음"));
  return std::string(i18n::T(kPhrases[col][alignRow(align)]));
}

std::string Place::Edge() const {
  static constexpr std::string_view kPhrases[4][3] = {
      {i18n::Key("이 PC 화면의 왼쪽 끝"), i18n::Key("이 PC 화면의 왼쪽 위편 끝"),
       i18n::Key("이 PC 화면의 왼쪽 아래편 끝")},
      {i18n::Key("이 PC 화면의 오른쪽 끝"), i18n::Key("이 PC 화면의 오른쪽 위편 끝"),
       i18n::Key("이 PC 화면의 오른쪽 아래편 끝")},
      {i18n::Key("이 PC 화면의 위쪽 끝"), i18n::Key("이 PC 화면의 위쪽 왼편 끝"),
       i18n::Key("이 PC 화면의 위쪽 오른편 끝")},
      {i18n::Key("이 PC 화면의 아래쪽 끝"), i18n::Key("이 PC 화면의 아래쪽 왼편 끝"),
       i18n::Key("이 PC 화면의 아래쪽 오른편 끝")},
  };
  const int col = sideColumn(side);
  if (col < 0) return std::string(i18n::T("없음"));
  return std::string(i18n::T(kPhrases[col][alignRow(align)]));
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
