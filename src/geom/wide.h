// Internal helpers of the geom package: 64-bit boxes and points, so that no
// rect from a peer can make the arithmetic overflow. Not for other packages.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

#include "geom/rect.h"
#include "geom/side.h"

namespace geom::detail {

__extension__ typedef unsigned __int128 U128;

struct P64 {
  int64_t x = 0;
  int64_t y = 0;
};

// A bounding box with exclusive right and bottom edges.
struct Box {
  int64_t x = 0;
  int64_t y = 0;
  int64_t right = 0;
  int64_t bottom = 0;
  bool empty = true;
};

inline int32_t Clamp32(int64_t v) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// The last pixel of the rect along x and y that a 32-bit point can reach: a
// monitor reaching past the 32-bit range ends there for the pointer.
inline int64_t LastX(const Rect& m) { return std::min<int64_t>(m.Right() - 1, std::numeric_limits<int32_t>::max()); }
inline int64_t LastY(const Rect& m) { return std::min<int64_t>(m.Bottom() - 1, std::numeric_limits<int32_t>::max()); }
inline int64_t Last32(int64_t v) { return std::min<int64_t>(v, std::numeric_limits<int32_t>::max()); }

// Squared distance without overflow: each difference of two 64-bit values
// that started as 32-bit sums fits easily, its square needs up to 68 bits.
inline U128 Dist2(int64_t dx, int64_t dy) {
  const U128 ax = static_cast<U128>(dx < 0 ? -dx : dx);
  const U128 ay = static_cast<U128>(dy < 0 ? -dy : dy);
  return ax * ax + ay * ay;
}

// Whether the side runs along x (Top, Bottom); every other value runs along y.
inline bool AlongX(Side side) { return side == Top || side == Bottom; }

// The rect's start and exclusive end along the axis of the side.
inline int64_t StartAlong(const Rect& m, Side side) { return AlongX(side) ? m.x : m.y; }
inline int64_t EndAlong(const Rect& m, Side side) { return AlongX(side) ? m.Right() : m.Bottom(); }

// (x + w / 2, y + h / 2) in 64 bits.
inline P64 Center64(const Rect& m) { return P64{int64_t{m.x} + m.w / 2, int64_t{m.y} + m.h / 2}; }

// Any of the rects contains the point (empty rects contain none).
template <class Range>
bool AnyContains(const Range& rects, int64_t x, int64_t y) {
  for (const Rect& m : rects) {
    if (m.Contains(x, y)) return true;
  }
  return false;
}

template <class Range>
Box BoundsOf(const Range& rects) {
  Box b;
  for (const Rect& m : rects) {
    if (m.Empty()) continue;
    if (b.empty) {
      b = Box{m.x, m.y, m.Right(), m.Bottom(), false};
      continue;
    }
    b.x = std::min<int64_t>(b.x, m.x);
    b.y = std::min<int64_t>(b.y, m.y);
    b.right = std::max(b.right, m.Right());
    b.bottom = std::max(b.bottom, m.Bottom());
  }
  return b;
}

// The point clamped into the nearest non-empty rect (earlier rect on ties);
// unchanged when there is none.
template <class Range>
P64 NearestOf(const Range& rects, P64 p) {
  P64 best = p;
  U128 best_d = 0;
  bool found = false;
  for (const Rect& m : rects) {
    if (m.Empty()) continue;
    const P64 c{std::clamp<int64_t>(p.x, m.x, m.Right() - 1), std::clamp<int64_t>(p.y, m.y, m.Bottom() - 1)};
    const U128 d = Dist2(c.x - p.x, c.y - p.y);
    if (!found || d < best_d) {
      best = c;
      best_d = d;
      found = true;
    }
  }
  return best;
}

}  // namespace geom::detail
