#include "platform/x11/motion_linux.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace {

using Step = std::pair<double, double>;
using Out = std::pair<int64_t, int64_t>;

TEST(RelativeMotion, FractionsAddUpAndTruncateTowardZero) {
  struct Case {
    const char* name;
    std::vector<Step> in;
    std::vector<Out> want;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {"whole pixels", {{3, -2}}, {{3, -2}}},
      {"slow motion adds up", {{0.4, 0}, {0.4, 0}, {0.4, 0}}, {{0, 0}, {0, 0}, {1, 0}}},
      {"negative slow motion", {{0, -0.6}, {0, -0.6}}, {{0, 0}, {0, -1}}},
      {"remainder kept", {{1.75, 0}, {0.5, 0}}, {{1, 0}, {1, 0}}},
      {"opposite directions cancel", {{0.7, 0}, {-0.7, 0}, {0.2, 0}}, {{0, 0}, {0, 0}, {0, 0}}},
      {"broken values", {{nan, 1e300}, {2, 0}}, {{0, 1000000000}, {2, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::RelativeMotion m;
    std::vector<Out> got;
    for (auto [dx, dy] : c.in) got.push_back(m.Add(dx, dy));
    EXPECT_EQ(got, c.want);
  }
  platform::RelativeMotion m;
  m.Add(0.9, 0.9);
  m.Reset();
  EXPECT_EQ(m.Add(0.2, 0.2), (Out{0, 0}));
}

}  // namespace
