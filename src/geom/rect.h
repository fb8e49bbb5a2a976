// One monitor rectangle in pixels.
//
// The four values come from the local platform or from a peer, so nothing is
// assumed about their range: the derived edges are 64-bit and no operation of
// this package can overflow, whatever a peer sends.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

#include "geom/point.h"

namespace geom {

struct Rect {
  int32_t x = 0;
  int32_t y = 0;
  int32_t w = 0;
  int32_t h = 0;

  // The exclusive right and bottom edges, x + w and y + h.
  constexpr int64_t Right() const { return int64_t{x} + w; }
  constexpr int64_t Bottom() const { return int64_t{y} + h; }
  // No pixel at all: w <= 0 or h <= 0.
  constexpr bool Empty() const { return w <= 0 || h <= 0; }
  // x <= px < x + w and y <= py < y + h; never true for an empty rect.
  constexpr bool Contains(int64_t px, int64_t py) const { return px >= x && px < Right() && py >= y && py < Bottom(); }
  // (x + w / 2, y + h / 2), integer division; clamped to 32 bits.
  constexpr Point Center() const {
    constexpr int64_t kLo = std::numeric_limits<int32_t>::min();
    constexpr int64_t kHi = std::numeric_limits<int32_t>::max();
    return Point{static_cast<int32_t>(std::clamp<int64_t>(int64_t{x} + w / 2, kLo, kHi)),
                 static_cast<int32_t>(std::clamp<int64_t>(int64_t{y} + h / 2, kLo, kHi))};
  }

  friend constexpr bool operator==(const Rect&, const Rect&) = default;
};

}  // namespace geom
