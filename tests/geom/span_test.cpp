#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "geom/desktop.h"

namespace geom {
namespace {

const Desktop kSingle{{0, 0, 1920, 1080}};
const Desktop kPair{{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}};
// Two monitors stacked on the left at different x: the lower one sticks out
// by 100 pixels.
const Desktop kStacked{{0, 0, 1920, 1080}, {-100, 1080, 1920, 1080}};

TEST(Desktop, OuterProbesStartMiddleAndEnd) {
  const Rect m{0, 0, 1000, 1000};
  struct Case {
    const char* name;
    Desktop d;
    Side side;
    bool outer;
  };
  const Case cases[] = {
      {"alone", {m}, Right, true},
      {"fully covered", {m, {1000, 0, 1000, 1000}}, Right, false},
      {"covered at the top half", {m, {1000, 0, 1000, 500}}, Right, true},
      {"covered in the middle only", {m, {1000, 400, 1000, 200}}, Right, true},
      // The probes sit at y 0, 499 and 999: covering just those counts as covered.
      {"probes covered", {m, {1000, 0, 10, 1}, {1000, 499, 10, 1}, {1000, 999, 10, 1}}, Right, false},
      {"probe at 500 missed", {m, {1000, 0, 10, 1}, {1000, 500, 10, 1}, {1000, 999, 10, 1}}, Right, true},
      {"top covered", {m, {-500, -300, 2000, 300}}, Top, false},
      {"bottom free", {m, {-500, -300, 2000, 300}}, Bottom, true},
      {"left covered", {m, {-1, 0, 1, 1000}}, Left, false},
      {"no side", {m}, None, false},
      {"two sides", {m}, Left | Top, false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.d.Outer(m, c.side), c.outer) << c.name;
}

TEST(Desktop, Span) {
  // Equal starts: the longer one for start; equal ends: the earlier start for end.
  const Desktop same_start{{0, 0, 100, 100}, {200, 0, 100, 300}};
  const Desktop same_end{{0, 0, 100, 300}, {200, 100, 100, 200}};
  struct Case {
    const char* name;
    const Desktop* d;
    Side side;
    Align align;
    Interval want;
  };
  const Case cases[] = {
      {"whole left", &kPair, Left, AlignCenter, {0, 1080}},
      {"whole top", &kPair, Top, AlignCenter, {0, 3840}},
      {"top start", &kPair, Top, AlignStart, {0, 1920}},
      {"top end", &kPair, Top, AlignEnd, {1920, 3840}},
      {"right start (one outer)", &kPair, Right, AlignStart, {0, 1080}},
      {"stacked left start: the smaller y", &kStacked, Left, AlignStart, {0, 1080}},
      {"stacked left end", &kStacked, Left, AlignEnd, {1080, 2160}},
      {"stacked left whole", &kStacked, Left, AlignCenter, {0, 2160}},
      {"stacked top start", &kStacked, Top, AlignStart, {-100, 1820}},
      {"stacked top end", &kStacked, Top, AlignEnd, {0, 1920}},
      {"equal start, larger end", &same_start, Left, AlignStart, {0, 300}},
      {"equal end, smaller start", &same_end, Left, AlignEnd, {0, 300}},
      {"no side: whole y", &kStacked, None, AlignStart, {0, 2160}},
      {"empty desktop", nullptr, Left, AlignStart, {0, 0}},
  };
  const Desktop empty;
  for (const Case& c : cases) EXPECT_EQ((c.d ? *c.d : empty).Span(c.side, c.align), c.want) << c.name;

  EXPECT_TRUE(kStacked.InSpan(Left, AlignStart, 0, 0));
  EXPECT_TRUE(kStacked.InSpan(Left, AlignStart, 500, 1079));
  EXPECT_FALSE(kStacked.InSpan(Left, AlignStart, 0, 1080));
  EXPECT_TRUE(kStacked.InSpan(Left, AlignEnd, 0, 1080));
  EXPECT_FALSE(kStacked.InSpan(Top, AlignEnd, -1, 0));
  EXPECT_TRUE(kStacked.InSpan(Top, AlignStart, -100, 5000));
}

TEST(Desktop, FractionAt) {
  struct Case {
    const Desktop* d;
    Side side;
    Align align;
    int32_t x, y;
    double want;
  };
  const Desktop empty;
  const Case cases[] = {
      {&empty, Left, AlignCenter, 0, 0, 0.5},  // empty span
      {&kSingle, Left, AlignCenter, 0, 0, 0.5 / 1080},
      {&kSingle, Left, AlignCenter, 0, 1079, 1079.5 / 1080},
      {&kSingle, Right, AlignCenter, 5, 540, 540.5 / 1080},
      {&kSingle, Left, AlignCenter, 0, -50, 0.0},
      {&kSingle, Left, AlignCenter, 0, 5000, 1.0},
      {&kSingle, Top, AlignCenter, 960, 0, 960.5 / 1920},
      {&kStacked, Left, AlignEnd, 0, 1080, 0.5 / 1080},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(c.d->FractionAt(c.side, c.align, c.x, c.y), c.want);
}

TEST(Desktop, EntryPointAt) {
  const Desktop narrow{{0, 0, 10, 100}};
  const Desktop holed{{0, 0, 100, 100}, {0, 200, 100, 100}};
  const Desktop ell{{0, 0, 1000, 1000}, {1000, 500, 1000, 1000}};
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    const Desktop* d;
    Side side;
    Align align;
    int32_t inset;
    double f;
    Point want;
  };
  const Case cases[] = {
      {"entry on the left", &kSingle, Left, AlignCenter, 1, 0.5, {1, 540}},
      {"return warp on the right", &kSingle, Right, AlignCenter, 2, 0.5, {1917, 540}},
      {"top", &kSingle, Top, AlignCenter, 1, 0.25, {480, 1}},
      {"bottom at the far end", &kSingle, Bottom, AlignCenter, 2, 1.0, {1919, 1077}},
      {"below zero", &kSingle, Left, AlignCenter, 1, -3.0, {1, 0}},
      {"not a number", &kSingle, Left, AlignCenter, 1, std::nan(""), {1, 0}},
      {"infinite", &kSingle, Left, AlignCenter, 1, inf, {1, 1079}},
      {"minus infinite", &kSingle, Top, AlignCenter, 1, -inf, {0, 1}},
      {"no side: primary centre", &kPair, None, AlignCenter, 1, 0.5, {960, 540}},
      {"stacked start", &kStacked, Left, AlignStart, 1, 0.5, {1, 540}},
      {"stacked end", &kStacked, Left, AlignEnd, 1, 0.5, {-99, 1620}},
      {"stacked whole", &kStacked, Left, AlignCenter, 1, 0.5, {-99, 1080}},
      {"stacked right start", &kStacked, Right, AlignStart, 1, 0.0, {1918, 0}},
      {"inset wider than the monitor", &narrow, Left, AlignCenter, 50, 0.5, {9, 50}},
      {"row without monitor", &holed, Left, AlignCenter, 1, 0.5, {1, 200}},
      {"far end over a lower neighbour", &ell, Top, AlignCenter, 1, 1.0, {1999, 501}},
      {"bottom of an L", &ell, Bottom, AlignCenter, 2, 0.25, {500, 997}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.d->EntryPointAt(c.side, c.align, c.inset, c.f), c.want) << c.name;
}

TEST(Desktop, EdgeSegments) {
  const Desktop half{{0, 0, 1000, 1000}, {1000, 0, 1000, 500}};
  struct Case {
    const char* name;
    const Desktop* d;
    Side side;
    Align align;
    std::vector<Segment> want;
  };
  const Case cases[] = {
      {"right of a pair", &kPair, Right, AlignCenter, {{Right, 3840, 0, 1080}}},
      {"left of a pair", &kPair, Left, AlignCenter, {{Left, 0, 0, 1080}}},
      {"top of a pair", &kPair, Top, AlignCenter, {{Top, 0, 0, 1920}, {Top, 0, 1920, 3840}}},
      {"bottom end of a pair", &kPair, Bottom, AlignEnd, {{Bottom, 1080, 1920, 3840}}},
      {"stacked left start: the other is cut away", &kStacked, Left, AlignStart, {{Left, 0, 0, 1080}}},
      {"stacked top end: cut to the span", &kStacked, Top, AlignEnd, {{Top, 0, 0, 1920}, {Top, 1080, 0, 1820}}},
      {"partly covered edge", &half, Right, AlignCenter, {{Right, 1000, 0, 1000}, {Right, 2000, 0, 500}}},
      {"no side", &kPair, None, AlignCenter, {}},
      {"two sides", &kPair, Left | Right, AlignCenter, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.d->EdgeSegments(c.side, c.align), c.want) << c.name;
}

}  // namespace
}  // namespace geom
