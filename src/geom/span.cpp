// Outer monitors, spans of a side, fractions along them, entry points and the
// crossable edge pieces.
#include <algorithm>
#include <cmath>
#include <vector>

#include "geom/desktop.h"
#include "geom/wide.h"

namespace geom {
namespace {

using detail::Clamp32;

// Whether m is outer on the side against the rects: one of the probes just
// outside its start, middle and end lies on no monitor.
bool OuterIn(const std::vector<Rect>& rects, const Rect& m, Side side) {
  if (side != Left && side != Right && side != Top && side != Bottom) return false;
  for (const double t : {0.0, 0.5, 1.0}) {
    int64_t px = 0;
    int64_t py = 0;
    if (side == Left || side == Right) {
      px = side == Left ? int64_t{m.x} - 1 : m.Right();
      py = int64_t{m.y} + static_cast<int64_t>(std::floor((static_cast<double>(m.h) - 1) * t));
    } else {
      px = int64_t{m.x} + static_cast<int64_t>(std::floor((static_cast<double>(m.w) - 1) * t));
      py = side == Top ? int64_t{m.y} - 1 : m.Bottom();
    }
    if (!detail::AnyContains(rects, px, py)) return true;
  }
  return false;
}

}  // namespace

bool Desktop::Outer(const Rect& m, Side side) const { return OuterIn(rects_, m, side); }

Interval Desktop::Span(Side side, Align align) const {
  const detail::Box b = detail::BoundsOf(rects_);
  const bool along_x = detail::AlongX(side);
  const Interval whole = along_x ? Interval{b.x, b.right} : Interval{b.y, b.bottom};
  if (align == AlignCenter || b.empty) return whole;
  const Rect* kept = nullptr;
  for (const Rect& m : rects_) {
    if (m.Empty() || !Outer(m, side)) continue;
    if (kept == nullptr) {
      kept = &m;
      continue;
    }
    const int64_t start = detail::StartAlong(m, side);
    const int64_t end = detail::EndAlong(m, side);
    const int64_t kept_start = detail::StartAlong(*kept, side);
    const int64_t kept_end = detail::EndAlong(*kept, side);
    if (align == AlignStart && (start < kept_start || (start == kept_start && end > kept_end))) kept = &m;
    if (align == AlignEnd && (end > kept_end || (end == kept_end && start < kept_start))) kept = &m;
  }
  if (kept == nullptr) return whole;
  return Interval{detail::StartAlong(*kept, side), detail::EndAlong(*kept, side)};
}

bool Desktop::InSpan(Side side, Align align, int32_t x, int32_t y) const {
  const Interval s = Span(side, align);
  const int64_t c = detail::AlongX(side) ? x : y;
  return c >= s.lo && c < s.hi;
}

double Desktop::FractionAt(Side side, Align align, int32_t x, int32_t y) const {
  const Interval s = Span(side, align);
  if (s.lo >= s.hi) return 0.5;
  const int64_t c = detail::AlongX(side) ? x : y;
  const double f = (static_cast<double>(c - s.lo) + 0.5) / static_cast<double>(s.hi - s.lo);
  return std::clamp(f, 0.0, 1.0);
}

Point Desktop::EntryPointAt(Side side, Align align, int32_t inset, double f) const {
  const detail::Box b = detail::BoundsOf(rects_);
  if (b.empty) return Point{0, 0};
  const Interval s = Span(side, align);
  const int64_t last = std::max(s.lo, s.hi - 1);
  // A fraction that is not a number counts as 0; the product is clamped
  // before it is truncated so that no value can overflow the conversion.
  const double along = std::isnan(f) ? 0.0 : f * static_cast<double>(s.hi - s.lo);
  const double bounded = std::clamp(along, -9.0e15, 9.0e15);
  const int64_t v = std::clamp<int64_t>(s.lo + static_cast<int64_t>(bounded), s.lo, last);

  detail::P64 p;
  if (side == Left || side == Right) {
    bool found = false;
    int64_t edge = side == Left ? b.x : b.right;
    for (const Rect& m : rects_) {
      if (m.Empty() || v < m.y || v >= m.Bottom()) continue;
      const int64_t e = side == Left ? int64_t{m.x} : m.Right();
      if (!found || (side == Left ? e < edge : e > edge)) edge = e;
      found = true;
    }
    p = side == Left ? detail::P64{edge + inset, v} : detail::P64{edge - inset - 1, v};
  } else if (side == Top || side == Bottom) {
    bool found = false;
    int64_t edge = side == Top ? b.y : b.bottom;
    for (const Rect& m : rects_) {
      if (m.Empty() || v < m.x || v >= m.Right()) continue;
      const int64_t e = side == Top ? int64_t{m.y} : m.Bottom();
      if (!found || (side == Top ? e < edge : e > edge)) edge = e;
      found = true;
    }
    p = side == Top ? detail::P64{v, edge + inset} : detail::P64{v, edge - inset - 1};
  } else {
    p = detail::Center64(Primary());
  }
  if (!Contains(p.x, p.y)) p = detail::NearestOf(rects_, p);
  return Point{Clamp32(p.x), Clamp32(p.y)};
}

std::vector<Segment> Desktop::EdgeSegments(Side side, Align align) const {
  std::vector<Segment> out;
  if (side != Left && side != Right && side != Top && side != Bottom) return out;
  const Interval s = Span(side, align);
  for (const Rect& m : rects_) {
    if (m.Empty() || !Outer(m, side)) continue;
    int64_t at = 0;
    if (side == Left) at = m.x;
    if (side == Right) at = m.Right();
    if (side == Top) at = m.y;
    if (side == Bottom) at = m.Bottom();
    // Cut to the span and to what 32 bits can describe; a piece that is
    // empty after that is dropped.
    const int32_t lo = Clamp32(std::max(detail::StartAlong(m, side), s.lo));
    const int32_t hi = Clamp32(std::min(detail::EndAlong(m, side), s.hi));
    if (lo >= hi) continue;
    out.push_back(Segment{side, Clamp32(at), lo, hi});
  }
  return out;
}

}  // namespace geom
