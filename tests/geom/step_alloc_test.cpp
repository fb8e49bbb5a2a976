// Desktop::Step runs on every pointer move while this computer controls a
// peer, so it must not touch the heap on an ordinary desktop; a desktop with
// very many monitors on one line takes another path that must give the same
// runs. Counts allocations by replacing the global operator new for this test
// binary.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>
#include <random>
#include <vector>

#include "geom/desktop.h"

#include "fakes/alloc_counter.h"

namespace geom {
namespace {

// The run through c, found without sorting: grow the union of the parts that
// hold c by every part that touches or overlaps it until nothing changes.
Interval NaiveRun(const Desktop& d, int32_t x, int32_t y, Axis axis) {
  const bool horizontal = axis == Axis::kHorizontal;
  const int64_t c = horizontal ? x : y;
  std::vector<Interval> parts;
  for (const Rect& m : d) {
    if (m.Empty()) continue;
    if (horizontal && y >= m.y && y < m.Bottom()) parts.push_back({m.x, m.Right()});
    if (!horizontal && x >= m.x && x < m.Right()) parts.push_back({m.y, m.Bottom()});
  }
  bool found = false;
  Interval run;
  for (const Interval& p : parts) {
    if (c < p.lo || c >= p.hi) continue;
    run = found ? Interval{std::min(run.lo, p.lo), std::max(run.hi, p.hi)} : p;
    found = true;
  }
  if (!found) return Interval{c, c};
  for (bool grew = true; grew;) {
    grew = false;
    for (const Interval& p : parts) {
      if (p.lo > run.hi || p.hi < run.lo) continue;
      if (p.lo < run.lo || p.hi > run.hi) {
        run = Interval{std::min(run.lo, p.lo), std::max(run.hi, p.hi)};
        grew = true;
      }
    }
  }
  return Interval{run.lo, std::min<int64_t>(run.hi - 1, std::numeric_limits<int32_t>::max())};
}

TEST(StepAllocation, OrdinaryDesktopsUseNoHeap) {
  const Desktop pair{{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}};
  // Eight monitors in two rows, listed out of order.
  const Desktop wall{{1920, 0, 1920, 1080}, {0, 0, 1920, 1080},       {5760, 0, 1920, 1080}, {3840, 0, 1920, 1080},
                     {0, 1080, 1920, 1080}, {3840, 1080, 1920, 1080}, {1920, 1080, 1920, 1080}, {5760, 1080, 1920, 1080}};
  const long before = fakes::Allocations();
  StepResult sink;
  for (int i = 0; i < 100; ++i) {
    sink = pair.Step(1900 + i, 500, 40, -10);
    sink = pair.Step(3800, 500, 100, 0);
    sink = wall.Step(100 * i, 1000, 500, 500);
    sink = wall.Step(7000, 2000, -8000, -3000);
    sink = wall.Step(-50, -50, 10, 10);  // off the desktop: from the nearest point
  }
  const Interval run = wall.Run(100, 100, Axis::kHorizontal);
  EXPECT_EQ(fakes::Allocations(), before);
  EXPECT_EQ(run, (Interval{0, 7679}));
  EXPECT_EQ(sink, (StepResult{{10, 10}, None}));
}

TEST(StepAllocation, RunsMatchWithManyMonitorsOnALine) {
  std::mt19937 rng(7);
  for (const int count : {1, 2, 5, 15, 16, 17, 40, 200}) {
    for (int round = 0; round < 20; ++round) {
      // Monitors on one row, in random order, with random widths, gaps and
      // overlaps, some of them shifted down so that not all cross every line.
      std::vector<Rect> rects;
      int32_t x = std::uniform_int_distribution<int32_t>(-5000, 0)(rng);
      for (int i = 0; i < count; ++i) {
        const int32_t w = std::uniform_int_distribution<int32_t>(1, 400)(rng);
        const int32_t y = std::uniform_int_distribution<int32_t>(0, 3)(rng) == 0 ? 200 : 0;
        const int32_t h = std::uniform_int_distribution<int32_t>(0, 9)(rng) == 0 ? 0 : 300;
        rects.push_back(Rect{x, y, w, h});
        x += w + std::uniform_int_distribution<int32_t>(-100, 30)(rng);
      }
      std::shuffle(rects.begin(), rects.end(), rng);
      const Desktop d(rects);
      for (int k = 0; k < 30; ++k) {
        const int32_t px = std::uniform_int_distribution<int32_t>(-6000, x + 100)(rng);
        const int32_t py = std::uniform_int_distribution<int32_t>(-10, 510)(rng);
        ASSERT_EQ(d.Run(px, py, Axis::kHorizontal), NaiveRun(d, px, py, Axis::kHorizontal))
            << count << " monitors at " << px << "," << py;
        ASSERT_EQ(d.Run(px, py, Axis::kVertical), NaiveRun(d, px, py, Axis::kVertical))
            << count << " monitors at " << px << "," << py;
      }
    }
  }
}

}  // namespace
}  // namespace geom
