// Where a linked computer sits: a side of this desktop and the part of it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "geom/side.h"

namespace geom {

// Which part of a side a linked computer occupies. Values outside the three
// (from a peer) are kept as they are and treated as described at each use.
enum Align : uint8_t {
  AlignCenter = 0,  // the whole side
  AlignStart = 1,   // the top part of a left or right side, the left part of a top or bottom side
  AlignEnd = 2,     // the bottom part, the right part
};

struct Place {
  Side side;
  Align align = AlignCenter;

  // The opposite side with the same alignment.
  constexpr Place Opposite() const { return Place{side.Opposite(), align}; }
  // "right", "left-start", "top-end", "none-start", ...
  std::string String() const;
  // "start", "end", or "" for the whole side.
  std::string AlignString() const;
  // The translated Korean form, e.g. "오른쪽", "위쪽 왼편", "왼쪽 아래편".
  std::string Korean() const;
  // Where the linked computer stands, as one whole translated phrase:
  // "이 PC의 왼쪽" ("to the left of this PC"), "이 PC의 위쪽 왼편". A side
  // word put into a sentence reads wrongly in most languages, so every
  // sentence that names a place takes this phrase. Sets of sides and None
  // give the translated "없음".
  std::string Beside() const;
  // The edge of this PC's screen that leads to the linked computer, as the
  // goal of a push: "이 PC 화면의 왼쪽 끝" ("the left edge of this PC's
  // screen"). Sets of sides and None give the translated "없음".
  std::string Edge() const;

  friend constexpr bool operator==(const Place&, const Place&) = default;
};

struct ParsedAlign {
  Align align = AlignCenter;
  bool ok = false;
};

struct ParsedPlace {
  Place place;
  bool ok = false;
};

// "", "center", "middle" -> AlignCenter; "start"; "end". Trimmed, any case.
ParsedAlign ParseAlign(std::string_view text);
// A side word, optionally followed by "-start" or "-end" ("Right-End",
// "top -start"). Trimmed, any case.
ParsedPlace ParsePlace(std::string_view text);

}  // namespace geom
