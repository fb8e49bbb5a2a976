#include "gui/iconart.h"

#include <gtest/gtest.h>

namespace gui::iconart {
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

}  // namespace
}  // namespace gui::iconart
