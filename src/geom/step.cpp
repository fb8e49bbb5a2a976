// Runs of monitors and relative pointer motion over them.
#include <algorithm>
#include <vector>

#include "geom/desktop.h"
#include "geom/wide.h"

namespace geom {
namespace {

using detail::Clamp32;

// The run along one axis through coordinate c, built from the intervals
// [start, end) of the monitors that cross the line; both ends inclusive. A
// run reaching past the 32-bit range ends at its last 32-bit coordinate.
Interval RunOf(const std::vector<Rect>& rects, int64_t x, int64_t y, Axis axis) {
  const bool horizontal = axis == Axis::kHorizontal;
  const int64_t c = horizontal ? x : y;
  std::vector<Interval> parts;  // [lo, hi)
  for (const Rect& m : rects) {
    if (m.Empty()) continue;
    if (horizontal && y >= m.y && y < m.Bottom()) parts.push_back(Interval{m.x, m.Right()});
    if (!horizontal && x >= m.x && x < m.Right()) parts.push_back(Interval{m.y, m.Bottom()});
  }
  std::stable_sort(parts.begin(), parts.end(), [](const Interval& a, const Interval& b) { return a.lo < b.lo; });
  bool open = false;
  Interval run;
  for (const Interval& p : parts) {
    if (open && p.lo <= run.hi) {
      run.hi = std::max(run.hi, p.hi);
      continue;
    }
    if (open && c >= run.lo && c < run.hi) return Interval{run.lo, detail::Last32(run.hi - 1)};
    run = p;
    open = true;
  }
  if (open && c >= run.lo && c < run.hi) return Interval{run.lo, detail::Last32(run.hi - 1)};
  return Interval{c, c};
}

}  // namespace

Interval Desktop::Run(int32_t x, int32_t y, Axis axis) const { return RunOf(rects_, x, y, axis); }

StepResult Desktop::Step(int32_t x, int32_t y, int32_t dx, int32_t dy) const {
  if (rects_.empty()) return StepResult{Point{Clamp32(int64_t{x} + dx), Clamp32(int64_t{y} + dy)}, None};
  detail::P64 p{x, y};
  if (!Contains(p.x, p.y)) p = detail::NearestOf(rects_, p);
  Side hits;
  if (dx != 0) {
    const Interval run = RunOf(rects_, p.x, p.y, Axis::kHorizontal);
    const int64_t nx = p.x + dx;
    if (nx < run.lo) {
      p.x = run.lo;
      hits |= Left;
    } else if (nx > run.hi) {
      p.x = run.hi;
      hits |= Right;
    } else {
      p.x = nx;
    }
  }
  if (dy != 0) {
    const Interval run = RunOf(rects_, p.x, p.y, Axis::kVertical);
    const int64_t ny = p.y + dy;
    if (ny < run.lo) {
      p.y = run.lo;
      hits |= Top;
    } else if (ny > run.hi) {
      p.y = run.hi;
      hits |= Bottom;
    } else {
      p.y = ny;
    }
  }
  return StepResult{Point{Clamp32(p.x), Clamp32(p.y)}, hits};
}

}  // namespace geom
