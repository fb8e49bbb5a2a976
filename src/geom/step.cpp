// Runs of monitors and relative pointer motion over them.
#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <vector>

#include "geom/desktop.h"
#include "geom/wide.h"

namespace geom {
namespace {

using detail::Clamp32;

// Monitors crossing one line that RunOf keeps on the stack. A pointer move
// computes up to two runs, so the common desktop must not touch the heap;
// more monitors than this on one line (a peer may send any number) spill
// into a vector.
constexpr size_t kInlineParts = 16;

// Sorts by lo, keeping the order of equal starts. The few parts of a real
// desktop are sorted faster in place than through stable_sort's buffer.
void InsertionSortByLo(Interval* parts, size_t n) {
  for (size_t i = 1; i < n; ++i) {
    const Interval v = parts[i];
    size_t j = i;
    for (; j > 0 && v.lo < parts[j - 1].lo; --j) parts[j] = parts[j - 1];
    parts[j] = v;
  }
}

// The run along one axis through coordinate c, built from the intervals
// [start, end) of the monitors that cross the line; both ends inclusive. A
// run reaching past the 32-bit range ends at its last 32-bit coordinate.
Interval RunOf(const std::vector<Rect>& rects, int64_t x, int64_t y, Axis axis) {
  const bool horizontal = axis == Axis::kHorizontal;
  const int64_t c = horizontal ? x : y;
  std::array<Interval, kInlineParts> local;  // [lo, hi)
  std::vector<Interval> spill;               // Used only past kInlineParts.
  size_t n = 0;
  auto add = [&](Interval p) {
    if (n < local.size()) {
      local[n++] = p;
      return;
    }
    if (spill.empty()) spill.assign(local.begin(), local.end());
    spill.push_back(p);
  };
  for (const Rect& m : rects) {
    if (m.Empty()) continue;
    if (horizontal && y >= m.y && y < m.Bottom()) add(Interval{m.x, m.Right()});
    if (!horizontal && x >= m.x && x < m.Right()) add(Interval{m.y, m.Bottom()});
  }
  std::span<Interval> parts(local.data(), n);
  if (!spill.empty()) {
    std::stable_sort(spill.begin(), spill.end(), [](const Interval& a, const Interval& b) { return a.lo < b.lo; });
    parts = spill;
  } else {
    InsertionSortByLo(local.data(), n);
  }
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
