#include "geom/desktop.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace geom {
namespace {

// Two 1920x1080 monitors side by side, the primary on the left.
const Desktop kPair{{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}};
// Two monitors one above the other.
const Desktop kStacked{{0, 0, 1920, 1080}, {0, 1080, 1920, 1080}};
// A tall monitor with a short one on its right.
const Desktop kTallShort{{0, 0, 1080, 1920}, {1080, 0, 1920, 1080}};

TEST(Rect, DerivedValues) {
  const Rect r{-10, 20, 30, 41};
  EXPECT_EQ(r.Right(), 20);
  EXPECT_EQ(r.Bottom(), 61);
  EXPECT_FALSE(r.Empty());
  EXPECT_EQ(r.Center(), (Point{5, 40}));
  EXPECT_TRUE(r.Contains(-10, 20));
  EXPECT_TRUE(r.Contains(19, 60));
  EXPECT_FALSE(r.Contains(20, 60));
  EXPECT_FALSE(r.Contains(19, 61));
  EXPECT_FALSE(r.Contains(-11, 30));

  for (const Rect& empty : {Rect{0, 0, 0, 10}, Rect{0, 0, 10, 0}, Rect{5, 5, -3, 10}, Rect{}}) {
    EXPECT_TRUE(empty.Empty());
    EXPECT_FALSE(empty.Contains(empty.x, empty.y));
  }
  // Integer division truncates toward zero, also for a negative size.
  EXPECT_EQ((Rect{0, 0, -3, -5}.Center()), (Point{-1, -2}));
}

TEST(Desktop, BasicQueries) {
  const Desktop d{{0, 0, 0, 0}, {0, 0, 1920, 1080}, {1920, 0, 100, -1}, {-1280, 100, 1280, 1024}};
  EXPECT_EQ(d.Valid(), (Desktop{{0, 0, 1920, 1080}, {-1280, 100, 1280, 1024}}));
  EXPECT_TRUE(d.Contains(-1280, 100));
  EXPECT_FALSE(d.Contains(1920, 0));
  EXPECT_FALSE(d.Contains(-1, 0));
  EXPECT_EQ(d.Bounds(), (Rect{-1280, 0, 3200, 1124}));

  EXPECT_TRUE(kPair.Equal(Desktop{{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}}));
  EXPECT_FALSE(kPair.Equal(Desktop{{1920, 0, 1920, 1080}, {0, 0, 1920, 1080}}));  // order matters
  EXPECT_FALSE(kPair.Equal(Desktop{{0, 0, 1920, 1080}}));
}

TEST(Desktop, Primary) {
  struct Case {
    Desktop d;
    Rect primary;
  };
  const Case cases[] = {
      {kPair, {0, 0, 1920, 1080}},
      {{{1920, 0, 1920, 1080}, {0, 0, 1920, 1080}}, {0, 0, 1920, 1080}},         // the one holding (0, 0)
      {{{0, 0, 0, 0}, {100, 100, 10, 10}, {200, 0, 5, 5}}, {100, 100, 10, 10}},  // else the first non-empty
      {{{0, 0, 0, 5}, {0, 0, -1, -1}}, {}},
      {{}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.d.Primary(), c.primary);
}

TEST(Desktop, BoundsOfNothingIsZero) {
  const Desktop d{{5, 5, 0, 10}, {7, 7, 10, -1}};
  EXPECT_EQ(d.Bounds(), Rect{});
  EXPECT_EQ(d.EdgeHits(5, 5), None);
  EXPECT_EQ(d.FrameHits(5, 5), None);
  EXPECT_EQ(d.EntryPointAt(Left, AlignCenter, 1, 0.5), (Point{0, 0}));
  EXPECT_EQ(d.Nearest(-50, 70), (Point{-50, 70}));
  EXPECT_TRUE(d.Sketch(46, 8).empty());
}

TEST(Desktop, Nearest) {
  struct Case {
    int32_t x, y;
    Point want;
  };
  const Case cases[] = {
      {100, 100, {100, 100}},  // inside stays
      {-50, 500, {0, 500}},    // left of the first
      {5000, -10, {3839, 0}},  // beyond the top right corner
      {1920, 2000, {1920, 1079}},
  };
  for (const Case& c : cases) EXPECT_EQ(kPair.Nearest(c.x, c.y), c.want) << c.x << "," << c.y;

  // Equal distance: the earlier rect wins.
  const Desktop gap{{0, 0, 10, 10}, {19, 0, 10, 10}};
  EXPECT_EQ(gap.Nearest(14, 5), (Point{9, 5}));
  const Desktop swapped{{19, 0, 10, 10}, {0, 0, 10, 10}};
  EXPECT_EQ(swapped.Nearest(14, 5), (Point{19, 5}));
}

TEST(Desktop, EdgeHits) {
  struct Case {
    const Desktop* d;
    int32_t x, y;
    Side want;
  };
  const Case cases[] = {
      {&kPair, 1919, 500, None},  // the shared edge is no edge
      {&kPair, 1920, 500, None},
      {&kPair, 3839, 500, Right},
      {&kPair, 0, 0, Left | Top},
      {&kPair, 3839, 1079, Right | Bottom},
      {&kPair, 1919, 0, Top},
      {&kPair, 500, 500, None},
      {&kPair, 9000, -300, Right | Top},  // off the desktop: moved to the nearest point first
      {&kTallShort, 1079, 1500, Right},   // the short neighbour ends above
      {&kTallShort, 1079, 500, None},
      {&kTallShort, 1500, 1079, Bottom},
      {&kTallShort, 1000, 1079, None},
      {&kStacked, 500, 1080, None},  // a monitor above continues the column
      {&kStacked, 500, 1079, None},
      {&kStacked, 500, 2159, Bottom},
  };
  for (const Case& c : cases) EXPECT_EQ(c.d->EdgeHits(c.x, c.y), c.want) << c.x << "," << c.y;
}

TEST(Desktop, FrameHits) {
  struct Case {
    int32_t x, y;
    Side want;
  };
  const Case cases[] = {
      {0, 0, Left | Top},           {1919, 500, None},         {3839, 500, Right},
      {4000, 1079, Right | Bottom}, {-5, 2000, Left | Bottom}, {100, 1078, None},
  };
  for (const Case& c : cases) EXPECT_EQ(kPair.FrameHits(c.x, c.y), c.want) << c.x << "," << c.y;
}

TEST(Desktop, Run) {
  const Desktop gap{{0, 0, 1920, 1080}, {1921, 0, 1920, 1080}};
  // Listed out of order and overlapping: sorted and merged.
  const Desktop mixed{{3000, 0, 500, 100}, {0, 0, 1000, 100}, {900, 50, 600, 100}, {1500, 0, 100, 100}};
  struct Case {
    const Desktop* d;
    int32_t x, y;
    Axis axis;
    Interval want;
  };
  const Case cases[] = {
      {&kPair, 100, 500, Axis::kHorizontal, {0, 3839}},  // touching intervals merge
      {&kPair, 100, 500, Axis::kVertical, {0, 1079}},
      {&gap, 100, 500, Axis::kHorizontal, {0, 1919}},
      {&gap, 3000, 500, Axis::kHorizontal, {1921, 3840}},
      {&gap, 1920, 500, Axis::kHorizontal, {1920, 1920}},  // in the gap: no run
      {&kPair, 100, 5000, Axis::kHorizontal, {100, 100}},  // no monitor on that line
      {&kTallShort, 500, 1500, Axis::kHorizontal, {0, 1079}},
      {&kTallShort, 1500, 500, Axis::kVertical, {0, 1079}},
      {&mixed, 10, 60, Axis::kHorizontal, {0, 1599}},
      {&mixed, 10, 20, Axis::kHorizontal, {0, 999}},
      {&mixed, 3100, 60, Axis::kHorizontal, {3000, 3499}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.d->Run(c.x, c.y, c.axis), c.want) << c.x << "," << c.y;
}

TEST(Desktop, Step) {
  struct Case {
    const Desktop* d;
    int32_t x, y, dx, dy;
    StepResult want;
  };
  const Desktop empty;
  const Desktop only_empty{{0, 0, 0, 0}};
  const Desktop gap{{0, 0, 1920, 1080}, {1921, 0, 1920, 1080}};
  // An L: the right monitor is lower, so a diagonal motion out of the left
  // one continues in the column of the new x.
  const Desktop ell{{0, 0, 1000, 1000}, {1000, 500, 1000, 1000}};
  const Case cases[] = {
      {&kPair, 3800, 500, 100, 0, {{3839, 500}, Right}},
      {&kPair, 3800, 500, -5000, 2000, {{0, 1079}, Left | Bottom}},
      {&kPair, 1900, 500, 40, -10, {{1940, 490}, None}},  // across the shared edge
      {&kPair, 100, 100, 0, 0, {{100, 100}, None}},
      {&kTallShort, 1000, 1500, 500, 0, {{1079, 1500}, Right}},
      {&kTallShort, 1000, 500, 500, 0, {{1500, 500}, None}},
      {&kTallShort, 1500, 500, 0, 900, {{1500, 1079}, Bottom}},
      {&kTallShort, 1500, 500, -1000, 900, {{500, 1400}, None}},  // cut sideways first, then down the tall one
      {&gap, 1900, 10, 100, 0, {{1919, 10}, Right}},
      {&ell, 900, 900, 500, 500, {{1400, 1400}, None}},
      {&ell, 900, 100, 500, 0, {{999, 100}, Right}},
      {&ell, 900, 100, 500, 500, {{999, 600}, Right}},
      {&kPair, -500, -500, 10, 10, {{10, 10}, None}},  // off the desktop: from the nearest point
      {&kPair, -500, -500, -1, -1, {{0, 0}, Left | Top}},
      {&empty, 10, 20, -30, 40, {{-20, 60}, None}},
      {&empty, std::numeric_limits<int32_t>::max(), 0, 5, 0, {{std::numeric_limits<int32_t>::max(), 0}, None}},
      {&only_empty, 10, 20, 1, 0, {{10, 20}, Right}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.d->Step(c.x, c.y, c.dx, c.dy), c.want) << c.x << "," << c.y << " by " << c.dx << "," << c.dy;
  }
}

}  // namespace
}  // namespace geom
