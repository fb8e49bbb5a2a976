// Choosing the monitors that take part toward one place.
#include <cstdlib>
#include <vector>

#include "geom/desktop.h"
#include "geom/wide.h"

namespace geom {

Desktop Desktop::Limit(Side side, Align align, int n) const {
  const Desktop valid = Valid();
  const std::vector<Rect>& rects = valid.rects_;
  if (n < 1 || static_cast<size_t>(n) >= rects.size()) return valid;

  const detail::Box b = detail::BoundsOf(rects);
  const Rect primary = valid.Primary();
  const bool along_x = detail::AlongX(side);
  const int64_t mid = along_x ? (b.x + b.right) / 2 : (b.y + b.bottom) / 2;

  // The best placed monitor first: an outer one before any other, then by the
  // alignment (the smallest start, the largest end, or the nearest to the
  // middle with the primary monitor first).
  constexpr int64_t kNotOuter = int64_t{1} << 40;
  size_t first = 0;
  int64_t first_score = 0;
  for (size_t i = 0; i < rects.size(); ++i) {
    const Rect& m = rects[i];
    int64_t score = valid.Outer(m, side) ? 0 : kNotOuter;
    const int64_t start = detail::StartAlong(m, side);
    const int64_t end = detail::EndAlong(m, side);
    if (align == AlignStart) {
      score += start;
    } else if (align == AlignEnd) {
      score -= end;
    } else if (align == AlignCenter && !(m == primary)) {
      score += std::llabs((start + end) / 2 - mid) + 1;
    }
    if (i == 0 || score < first_score) {
      first = i;
      first_score = score;
    }
  }

  // Then the monitors nearest to it, centre to centre.
  std::vector<bool> picked(rects.size(), false);
  picked[first] = true;
  const detail::P64 origin = detail::Center64(rects[first]);
  for (int k = 1; k < n; ++k) {
    size_t best = rects.size();
    detail::U128 best_d = 0;
    for (size_t i = 0; i < rects.size(); ++i) {
      if (picked[i]) continue;
      const detail::P64 c = detail::Center64(rects[i]);
      const detail::U128 d = detail::Dist2(c.x - origin.x, c.y - origin.y);
      if (best == rects.size() || d < best_d) {
        best = i;
        best_d = d;
      }
    }
    picked[best] = true;
  }

  std::vector<Rect> out;
  for (size_t i = 0; i < rects.size(); ++i) {
    if (picked[i]) out.push_back(rects[i]);
  }
  return Desktop(std::move(out));
}

}  // namespace geom
