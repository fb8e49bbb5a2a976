// The monitors of one computer and every computation on them that the
// switching logic needs.
//
// A Desktop is an ordered list of rects in one computer's desktop space: the
// origin is the top-left corner of its primary monitor, x grows to the right
// and y downwards. The order matters: every first-wins tie-break follows it.
// Empty rects may be present; every operation skips them unless it says
// otherwise.
//
// Pure value code: no state, no locks; safe to use from any thread. The rects
// may come from a peer: all arithmetic is 64-bit, so no value can overflow.
// Points handed back are 32-bit; a coordinate that would fall outside that
// range is clamped into it (it stays on the same monitor). For edge hits,
// runs and steps, a monitor reaching past the 32-bit range ends at the last
// 32-bit coordinate, so the pointer can still be stopped at its edge.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "geom/monitor_move.h"
#include "geom/place.h"
#include "geom/point.h"
#include "geom/rect.h"
#include "geom/segment.h"
#include "geom/side.h"

namespace geom {

// A stretch along one axis. Each function says whether hi is inclusive.
struct Interval {
  int64_t lo = 0;
  int64_t hi = 0;

  friend constexpr bool operator==(const Interval&, const Interval&) = default;
};

// The axis of Desktop::Run.
enum class Axis : uint8_t { kHorizontal, kVertical };

// A moved point and the sides at which the motion was stopped.
struct StepResult {
  Point point;
  Side hits;

  friend constexpr bool operator==(const StepResult&, const StepResult&) = default;
};

class Desktop {
 public:
  Desktop() = default;
  Desktop(std::vector<Rect> rects) : rects_(std::move(rects)) {}
  Desktop(std::initializer_list<Rect> rects) : rects_(rects) {}

  const std::vector<Rect>& Rects() const { return rects_; }
  size_t Size() const { return rects_.size(); }
  const Rect& operator[](size_t i) const { return rects_[i]; }
  std::vector<Rect>::const_iterator begin() const { return rects_.begin(); }
  std::vector<Rect>::const_iterator end() const { return rects_.end(); }
  void Add(const Rect& r) { rects_.push_back(r); }

  // ---- Basic queries

  // The non-empty rects, in order.
  Desktop Valid() const;
  // Some rect contains the point.
  bool Contains(int64_t x, int64_t y) const;
  // Same length and the same four values of each rect, in order.
  bool Equal(const Desktop& other) const;
  friend bool operator==(const Desktop& a, const Desktop& b) { return a.Equal(b); }
  // The first rect that contains (0, 0); else the first non-empty rect; else
  // the zero rect.
  Rect Primary() const;
  // Bounding box of the non-empty rects; the zero rect when there is none.
  // A box wider or taller than 32 bits can hold is cut at the 32-bit limit.
  Rect Bounds() const;
  // The point clamped into the nearest non-empty rect (squared distance, the
  // earlier rect on ties); unchanged when there is no non-empty rect.
  Point Nearest(int32_t x, int32_t y) const;

  // ---- Edges

  // Sides at which the point lies on an outer edge (a point off the monitors
  // is first moved to Nearest). Where a neighbouring monitor continues beyond
  // an edge there is no hit; a corner gives two sides. None without monitors.
  Side EdgeHits(int32_t x, int32_t y) const;
  // Sides of the bounding box that the point lies on or beyond.
  Side FrameHits(int32_t x, int32_t y) const;
  // The run of touching or overlapping monitors through (x, y) along the
  // axis, both ends inclusive: the x range for kHorizontal (monitors whose
  // vertical range holds y), the y range for kVertical. (c, c) when no
  // monitor holds the point's coordinate c along the axis.
  Interval Run(int32_t x, int32_t y, Axis axis) const;
  // Moves the point by a relative motion without leaving the monitors: the
  // horizontal part first, then the vertical one inside the run that holds
  // the new x. Hits are the sides where a part was stopped. A desktop with no
  // rects at all moves the point freely.
  StepResult Step(int32_t x, int32_t y, int32_t dx, int32_t dy) const;

  // ---- Sides and entry points

  // Whether monitor m is an outer monitor on the side: a probe just outside
  // its start, middle or end on that side lies on no monitor. Never true for
  // a side other than the four.
  bool Outer(const Rect& m, Side side) const;
  // The stretch of the side occupied by the alignment: along x for Top and
  // Bottom, along y otherwise; lo inclusive, hi exclusive.
  Interval Span(Side side, Align align) const;
  // The point's coordinate along the side lies in Span.
  bool InSpan(Side side, Align align, int32_t x, int32_t y) const;
  // Where along Span the point lies, in [0, 1]; 0.5 for an empty span.
  double FractionAt(Side side, Align align, int32_t x, int32_t y) const;
  // The point `inset` pixels inside the given outer side at fraction f of its
  // span; always on a monitor when there is one, (0, 0) when there is none.
  Point EntryPointAt(Side side, Align align, int32_t inset, double f) const;
  // At most n of the non-empty rects, those that matter for this place: the
  // best placed outer monitor and its nearest neighbours, in desktop order.
  // n < 1 means all of them.
  Desktop Limit(Side side, Align align, int n) const;
  // The crossable pieces of the outer edges on the side within its Span, in
  // rect order.
  std::vector<Segment> EdgeSegments(Side side, Align align) const;

  // ---- Layout

  // The non-empty rects neither overlap nor fall apart: errors kErrOverlap,
  // kErrApart. An empty desktop passes.
  [[nodiscard]] base::Result<void> CheckLayout() const;
  // Applies the moves to the non-empty rects and checks the result: errors
  // kErrSingleMonitor, kErrLayoutChanged, kErrPrimaryMove and those of
  // CheckLayout. The result keeps the order of the non-empty rects.
  [[nodiscard]] base::Result<Desktop> Rearrange(const std::vector<MonitorMove>& moves) const;
  // A small text picture of the monitors, at most about max_cols columns and
  // max_rows lines (boxes are at least 13 columns and 3 lines); the primary
  // monitor's label starts with "*". Empty when nothing can be drawn
  // (no monitors, max_cols < 12 or max_rows < 3).
  std::vector<std::string> Sketch(int max_cols, int max_rows) const;

 private:
  std::vector<Rect> rects_;
};

}  // namespace geom
