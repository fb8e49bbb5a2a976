#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "geom/desktop.h"

namespace geom {
namespace {

using Lines = std::vector<std::string>;

TEST(Sketch, TwoMonitorsSideBySide) {
  const Desktop d{{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}};
  const Lines want = {
      "+----------------------+---------------------+", "|                      |                     |",
      "|                      |                     |", "|      *1920x1080      |      1920x1080      |",
      "|                      |                     |", "|                      |                     |",
      "+----------------------+---------------------+",
  };
  EXPECT_EQ(d.Sketch(46, 8), want);
  // The primary is the monitor at the origin, wherever it is listed.
  const Desktop swapped{{1920, 0, 1920, 1080}, {0, 0, 1920, 1080}};
  EXPECT_EQ(swapped.Sketch(46, 8), want);
}

TEST(Sketch, NothingToDraw) {
  const Desktop d{{0, 0, 1920, 1080}};
  EXPECT_TRUE(d.Sketch(11, 8).empty());
  EXPECT_TRUE(d.Sketch(46, 2).empty());
  EXPECT_TRUE(d.Sketch(INT_MIN, INT_MIN).empty());
  EXPECT_TRUE(Desktop{}.Sketch(46, 8).empty());
  EXPECT_TRUE((Desktop{{0, 0, 0, 100}, {0, 0, 100, -1}}.Sketch(46, 8)).empty());
  EXPECT_FALSE(d.Sketch(12, 3).empty());
}

TEST(Sketch, SmallestBoxCutsTheLabel) {
  const Desktop d{{0, 0, 10000, 10000}};
  const Lines want = {
      "+-----------+",
      "|*10000x1000|",
      "+-----------+",
  };
  EXPECT_EQ(d.Sketch(12, 3), want);
}

TEST(Sketch, SmallMonitorGetsAReadableBox) {
  // The small monitor is widened to 12 columns and 2 rows and drawn past the
  // requested width; shared corners show "+".
  const Desktop d{{0, 0, 1920, 1080}, {1920, 0, 100, 100}};
  const Lines want = {
      "+------------------------------------------+-----------+",
      "|                                          |  100x100  |",
      "|                                          +-----------+",
      "|                *1920x1080                |",
      "|                                          |",
      "|                                          |",
      "|                                          |",
      "+------------------------------------------+",
  };
  EXPECT_EQ(d.Sketch(46, 8), want);
  // Drawn the other way round, the big box's side runs through the small
  // box's corners and keeps them.
  const Desktop reversed{{1920, 0, 100, 100}, {0, 0, 1920, 1080}};
  EXPECT_EQ(reversed.Sketch(46, 8), want);
}

TEST(Sketch, StackedMonitorsShareARow) {
  const Desktop d{{0, 0, 1920, 1080}, {0, 1080, 1920, 1080}};
  const Lines got = d.Sketch(46, 8);
  ASSERT_FALSE(got.empty());
  int shared = 0;
  for (const std::string& line : got) {
    EXPECT_TRUE(line.empty() || line.back() != ' ') << "trailing blank in \"" << line << "\"";
    if (line.front() == '+' && line.back() == '+') ++shared;
  }
  EXPECT_EQ(shared, 3);  // top, the shared middle edge, bottom
  EXPECT_EQ(got.front(), got.back());
}

TEST(Sketch, HugeRequestsStayBounded) {
  const Desktop d{{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}};
  const Lines got = d.Sketch(INT_MAX, INT_MAX);
  ASSERT_FALSE(got.empty());
  EXPECT_LE(got.size(), 4096u);
  for (const std::string& line : got) EXPECT_LE(line.size(), 4096u + 12);
}

}  // namespace
}  // namespace geom
