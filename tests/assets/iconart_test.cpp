#include "assets/iconart.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>

namespace assets::iconart {
namespace {

using Pts = std::vector<Pt>;

TEST(IconArt, HullsOfTheScenes) {
  EXPECT_EQ(Scenes(Style::kSmall).hull, (Pts{{390, 320}, {635, 558}, {584, 677}, {526, 704}, {390, 660}}));
  EXPECT_EQ(Scenes(Style::kFull).hull, (Pts{{413, 340}, {611, 533}, {570, 629}, {523, 651}, {413, 615}}));
  // The table's own pointer is left as it was.
  EXPECT_EQ(Scenes(Style::kSmall).cursor.size(), 7u);
}

TEST(IconArt, ConvexHull) {
  struct Case {
    const char* name;
    Pts in, want;
  };
  const std::vector<Case> cases = {
      {"nothing", {}, {}},
      {"one point", {{3, 4}}, {}},
      {"two points", {{5, 1}, {2, 7}}, {{2, 7}, {5, 1}}},
      {"three on a line give the ends", {{1, 1}, {3, 3}, {2, 2}}, {{1, 1}, {3, 3}}},
      {"a square with its centre and an edge point",
       {{0, 0}, {10, 0}, {5, 5}, {10, 10}, {0, 10}, {5, 0}},
       {{0, 0}, {10, 0}, {10, 10}, {0, 10}}},
      {"duplicates appear once", {{0, 0}, {4, 0}, {0, 0}, {0, 4}, {4, 0}}, {{0, 0}, {4, 0}, {0, 4}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Pts before = c.in;
    EXPECT_EQ(ConvexHull(c.in), c.want);
    EXPECT_EQ(c.in, before);
  }
}

// The site mark keeps every shape of the small scene and puts them on a
// circle round the square's centre that holds them whole: no outline, stand
// or pointer margin reaches past its edge.
TEST(IconArt, TheMarkIsTheSmallSceneOnACircle) {
  const Scene& small = Scenes(Style::kSmall);
  const Scene& mark = Scenes(Style::kMark);
  EXPECT_EQ(mark.plate.x, 0);
  EXPECT_EQ(mark.plate.y, 0);
  EXPECT_EQ(mark.plate.w, 1024);
  EXPECT_EQ(mark.plate.h, 1024);
  EXPECT_EQ(mark.plate.r, 512);
  ASSERT_EQ(mark.screens.size(), small.screens.size());
  for (size_t i = 0; i < small.screens.size(); ++i) {
    const Rect& a = mark.screens[i];
    const Rect& b = small.screens[i];
    EXPECT_TRUE(a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h && a.r == b.r) << i;
  }
  EXPECT_EQ(mark.stroke, small.stroke);
  EXPECT_TRUE(mark.stands.empty());
  EXPECT_EQ(mark.cursor, small.cursor);
  EXPECT_EQ(mark.ring, small.ring);
  EXPECT_EQ(mark.hull, small.hull);

  const Pt centre{512, 512};
  const auto dist = [&](double x, double y) { return std::hypot(x - centre.x, y - centre.y); };
  for (const Rect& r : mark.screens) {
    // The outline's outer edge: each corner's arc, widened by half the stroke.
    for (const auto& [cx, cy] : {std::pair{r.x + r.r, r.y + r.r}, std::pair{r.x + r.w - r.r, r.y + r.r},
                                 std::pair{r.x + r.r, r.y + r.h - r.r}, std::pair{r.x + r.w - r.r, r.y + r.h - r.r}}) {
      EXPECT_LE(dist(cx, cy) + r.r + mark.stroke / 2, 512) << cx << "," << cy;
    }
  }
  for (const Pt& p : mark.hull) EXPECT_LE(dist(p.x, p.y) + mark.ring, 512) << p.x << "," << p.y;
}

}  // namespace
}  // namespace assets::iconart
