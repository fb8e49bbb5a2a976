#include "geom/side.h"

#include <string>

#include "geom/words.h"
#include "i18n/i18n.h"

namespace geom {

std::string Side::String() const {
  if (*this == Left) return "left";
  if (*this == Right) return "right";
  if (*this == Top) return "top";
  if (*this == Bottom) return "bottom";
  return "none";
}

std::string Side::Korean() const {
  if (*this == Left) return std::string(i18n::T("왼쪽"));
  if (*this == Right) return std::string(i18n::T("오른쪽"));
  if (*this == Top) return std::string(i18n::T("위쪽"));
  if (*this == Bottom) return std::string(i18n::T("아래쪽"));
  return std::string(i18n::T("없음"));
}

ParsedSide ParseSide(std::string_view text) {
  struct Word {
    std::string_view word;
    Side side;
  };
  static constexpr Word kWords[] = {
      {"l", Left},      {"left", Left},   {"왼", Left},       {"좌", Left},      {"왼쪽", Left},   {"r", Right},
      {"right", Right}, {"우", Right},    {"오른", Right},    {"오른쪽", Right}, {"t", Top},       {"u", Top},
      {"up", Top},      {"top", Top},     {"상", Top},        {"위", Top},       {"위쪽", Top},    {"b", Bottom},
      {"d", Bottom},    {"down", Bottom}, {"bottom", Bottom}, {"하", Bottom},    {"아래", Bottom}, {"아래쪽", Bottom},
  };
  const std::string word = detail::TrimLower(text);
  for (const Word& w : kWords) {
    if (word == w.word) return ParsedSide{w.side, true};
  }
  return ParsedSide{None, false};
}

}  // namespace geom
