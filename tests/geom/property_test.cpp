// Properties that must hold for any layout, checked over many generated
// desktops (fixed seed, so every run sees the same ones), including hostile
// rects at the limits of 32 bits. Under the sanitizers these also prove that
// no arithmetic overflows.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "geom/desktop.h"
#include "geom/layout.h"

namespace geom {
namespace {

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

class Gen {
 public:
  explicit Gen(uint32_t seed) : rng_(seed) {}

  int32_t Int(int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(rng_); }
  double Real(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng_); }

  // Monitors hung onto each other's sides at random offsets (they may
  // overlap), now and then an empty rect or a stray one.
  Desktop Layout() {
    std::vector<Rect> rects{{Int(-3000, 3000), Int(-3000, 3000), Int(1, 3000), Int(1, 3000)}};
    const int n = Int(0, 5);
    for (int i = 0; i < n; ++i) {
      const Rect& base = rects[static_cast<size_t>(Int(0, static_cast<int32_t>(rects.size()) - 1))];
      Rect m{0, 0, Int(1, 3000), Int(1, 3000)};
      switch (Int(0, 5)) {
        case 0:
          m.x = base.x - m.w;
          m.y = base.y + Int(-m.h + 1, base.h - 1);
          break;
        case 1:
          m.x = base.x + base.w;
          m.y = base.y + Int(-m.h + 1, base.h - 1);
          break;
        case 2:
          m.y = base.y - m.h;
          m.x = base.x + Int(-m.w + 1, base.w - 1);
          break;
        case 3:
          m.y = base.y + base.h;
          m.x = base.x + Int(-m.w + 1, base.w - 1);
          break;
        case 4:
          m = Rect{Int(-9000, 9000), Int(-9000, 9000), Int(1, 3000), Int(1, 3000)};
          break;
        default:
          m = Rect{Int(-9000, 9000), Int(-9000, 9000), Int(-5, 0), Int(-5, 100)};
          break;
      }
      rects.push_back(m);
    }
    return Desktop(std::move(rects));
  }

  // Rects near and at the limits of 32 bits.
  Desktop Hostile() {
    const int32_t edge[] = {kMin, kMin + 1, -1, 0, 1, kMax - 1, kMax};
    std::vector<Rect> rects;
    const int n = Int(1, 4);
    for (int i = 0; i < n; ++i) {
      auto pick = [&] { return Int(0, 3) == 0 ? Int(kMin, kMax) : edge[Int(0, 6)]; };
      rects.push_back(Rect{pick(), pick(), pick(), pick()});
    }
    if (Desktop(rects).Valid().Size() == 0) rects.push_back(Rect{pick_edge(), pick_edge(), kMax, kMax});
    return Desktop(std::move(rects));
  }

  int32_t Coord() { return Int(0, 4) == 0 ? Int(kMin, kMax) : Int(-12000, 12000); }

 private:
  int32_t pick_edge() { return Int(0, 1) == 0 ? kMin : kMax - 1; }
  std::mt19937 rng_;
};

const Side kSides[] = {Left, Right, Top, Bottom};
const Align kAligns[] = {AlignCenter, AlignStart, AlignEnd};

// Runs every check on one desktop with some points and motions.
void CheckDesktop(const Desktop& d, Gen& g) {
  ASSERT_GT(d.Valid().Size(), 0u);
  for (int k = 0; k < 40; ++k) {
    const int32_t x = g.Coord();
    const int32_t y = g.Coord();

    const Point near = d.Nearest(x, y);
    ASSERT_TRUE(d.Contains(near.x, near.y));
    if (d.Contains(x, y)) {
      ASSERT_EQ(near, (Point{x, y}));
    }

    // A step never leaves the monitors.
    const int32_t dx = g.Int(0, 3) == 0 ? g.Int(kMin, kMax) : g.Int(-5000, 5000);
    const int32_t dy = g.Int(0, 3) == 0 ? g.Int(kMin, kMax) : g.Int(-5000, 5000);
    const StepResult s = d.Step(x, y, dx, dy);
    ASSERT_TRUE(d.Contains(s.point.x, s.point.y)) << x << "," << y << " by " << dx << "," << dy;

    // A motion stopped at a side stops on an outer edge of that side; an
    // unstopped one moves by exactly the motion.
    const StepResult across = d.Step(near.x, near.y, dx, 0);
    const Side edge_x = d.EdgeHits(across.point.x, across.point.y);
    if (across.hits.Has(Left)) {
      EXPECT_TRUE(edge_x.Has(Left));
    }
    if (across.hits.Has(Right)) {
      EXPECT_TRUE(edge_x.Has(Right));
    }
    if (across.hits.IsNone()) {
      EXPECT_EQ(int64_t{across.point.x}, int64_t{near.x} + dx);
    }
    const StepResult down = d.Step(near.x, near.y, 0, dy);
    const Side edge_y = d.EdgeHits(down.point.x, down.point.y);
    if (down.hits.Has(Top)) {
      EXPECT_TRUE(edge_y.Has(Top));
    }
    if (down.hits.Has(Bottom)) {
      EXPECT_TRUE(edge_y.Has(Bottom));
    }
    if (down.hits.IsNone()) {
      EXPECT_EQ(int64_t{down.point.y}, int64_t{near.y} + dy);
    }

    const Side hits = d.EdgeHits(x, y);
    EXPECT_EQ(hits.Bits() & ~0x0F, 0);
  }

  for (const Side side : kSides) {
    for (const Align align : kAligns) {
      const Interval span = d.Span(side, align);
      ASSERT_LT(span.lo, span.hi);
      for (const int32_t inset : {0, 1, 2, 50}) {
        for (const double f : {0.0, 0.5, 1.0, g.Real(-0.5, 1.5), std::nan("")}) {
          // An entry point always lies on a monitor.
          const Point p = d.EntryPointAt(side, align, inset, f);
          ASSERT_TRUE(d.Contains(p.x, p.y)) << side.String() << " " << int(align) << " f " << f;
        }
      }
      const double frac = d.FractionAt(side, align, g.Coord(), g.Coord());
      EXPECT_GE(frac, 0.0);
      EXPECT_LE(frac, 1.0);
      for (const Segment& seg : d.EdgeSegments(side, align)) {
        EXPECT_EQ(seg.side, side);
        EXPECT_LT(seg.lo, seg.hi);
        EXPECT_GE(seg.lo, std::max<int64_t>(span.lo, kMin));
        EXPECT_LE(seg.hi, std::min<int64_t>(span.hi, kMax));
      }
      const int n = g.Int(1, 4);
      const Desktop limited = d.Limit(side, align, n);
      EXPECT_EQ(limited.Size(), std::min<size_t>(static_cast<size_t>(n), d.Valid().Size()));
    }
  }

  (void)d.Sketch(46, 8);
  (void)d.Bounds();
  (void)d.Primary().Center();
  (void)d.CheckLayout();
}

TEST(Property, GeneratedLayouts) {
  Gen g(20261214);
  for (int i = 0; i < 300; ++i) {
    const Desktop d = g.Layout();
    SCOPED_TRACE(i);
    CheckDesktop(d, g);
    if (HasFatalFailure()) return;
  }
}

TEST(Property, HostileRects) {
  Gen g(7);
  for (int i = 0; i < 300; ++i) {
    const Desktop d = g.Hostile();
    SCOPED_TRACE(i);
    CheckDesktop(d, g);
    if (HasFatalFailure()) return;
    std::vector<MonitorMove> moves;
    for (const Rect& m : d) moves.push_back(MonitorMove{m, g.Coord(), g.Coord()});
    (void)d.Rearrange(moves);
    for (const Rect& a : d) {
      for (const Rect& b : d) {
        (void)Touches(a, b);
        (void)Overlaps(a, b);
      }
    }
  }
}

TEST(Property, MonitorAtTheFarCornerIsReachable) {
  // A monitor reaching past the 32-bit range ends at the last 32-bit
  // coordinate: the pointer stops there with a hit, never wraps around.
  const Desktop d{{0, 0, 1920, 1080}, {kMax - 100, 0, 1000, 1080}};
  EXPECT_EQ(d.Step(kMax - 50, 10, 1000, 0), (StepResult{{kMax, 10}, Right}));
  EXPECT_EQ(d.Step(kMax - 50, 10, 50, 0), (StepResult{{kMax, 10}, None}));
  EXPECT_EQ(d.EdgeHits(kMax, 10), Right);
  EXPECT_EQ(d.FrameHits(kMax, 10), Right);
  EXPECT_EQ(d.Nearest(kMax, kMax), (Point{kMax, 1079}));
  EXPECT_EQ(d.EntryPointAt(Right, AlignEnd, 1, 0.5), (Point{kMax, 540}));
  EXPECT_EQ(d.Bounds(), (Rect{0, 0, kMax, 1080}));
  EXPECT_EQ(d.EdgeSegments(Right, AlignCenter), (std::vector<Segment>{{Right, 1920, 0, 1080}, {Right, kMax, 0, 1080}}));
}

}  // namespace
}  // namespace geom
