#include <gtest/gtest.h>

#include "geom/desktop.h"

namespace geom {
namespace {

const Rect kA{0, 0, 1920, 1080};  // primary
const Rect kB{1920, 0, 1920, 1080};
const Rect kC{3840, 0, 1920, 1080};
const Rect kL{-1920, 0, 1920, 1080};

TEST(Desktop, LimitKeepsEverythingWhenNotLimited) {
  const Desktop d{kA, {5, 5, 0, 0}, kB, kC};
  const Desktop all{kA, kB, kC};
  for (const int n : {0, -1, 3, 4, 100}) EXPECT_EQ(d.Limit(Right, AlignCenter, n), all) << n;
  EXPECT_EQ(Desktop{}.Limit(Left, AlignStart, 1), Desktop{});
}

TEST(Desktop, LimitPicksTheMonitorsOfThePlace) {
  const Desktop row{kA, kB, kC};
  const Desktop stacked{{0, 0, 1920, 1080}, {-100, 1080, 1920, 1080}};
  // Equal first scores: the earlier rect, even when it is not the primary one.
  const Desktop tie{{200, 0, 100, 100}, {0, 0, 100, 100}};
  // Equally near neighbours: the earlier one.
  const Desktop around{kA, kB, kL};
  // A wide monitor above, centred on the whole desktop: the primary still wins.
  const Desktop centred{{-960, -1080, 3840, 1080}, kA};
  struct Case {
    const char* name;
    const Desktop* d;
    Side side;
    Align align;
    int n;
    Desktop want;
  };
  const Case cases[] = {
      {"right: the only outer one", &row, Right, AlignCenter, 1, {kC}},
      {"right: then its neighbour", &row, Right, AlignCenter, 2, {kB, kC}},
      {"left: the primary", &row, Left, AlignCenter, 1, {kA}},
      {"top whole: the primary before the middle", &row, Top, AlignCenter, 1, {kA}},
      {"top start", &row, Top, AlignStart, 1, {kA}},
      {"top end", &row, Top, AlignEnd, 1, {kC}},
      {"top end, two", &row, Top, AlignEnd, 2, {kB, kC}},
      {"stacked left start", &stacked, Left, AlignStart, 1, {{0, 0, 1920, 1080}}},
      {"stacked left end", &stacked, Left, AlignEnd, 1, {{-100, 1080, 1920, 1080}}},
      {"first score tie", &tie, Left, AlignStart, 1, {{200, 0, 100, 100}}},
      {"nearest tie", &around, Top, AlignCenter, 2, {kA, kB}},
      {"primary before a centred one", &centred, Bottom, AlignCenter, 1, {kA}},
      {"no side: along y", &row, None, AlignCenter, 1, {kA}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.d->Limit(c.side, c.align, c.n), c.want) << c.name;
}

}  // namespace
}  // namespace geom
