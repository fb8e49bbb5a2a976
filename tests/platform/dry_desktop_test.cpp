#include "platform/dry_desktop.h"

#include <gtest/gtest.h>

#include "geom/layout.h"

namespace platform {
namespace {

using geom::Rect;

TEST(DryDesk, ParseMonitors) {
  struct Case {
    std::string text;
    std::vector<Rect> want;
  };
  const Rect kDefault{0, 0, 1920, 1080};
  const Case cases[] = {
      {"0,0,1920,1080;1920,0,1280,1024", {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}}},
      {" 0, 0, 800, 600 ; -1024,-100,1024,768 ", {{0, 0, 800, 600}, {-1024, -100, 1024, 768}}},
      {"0,0,1920,1080 primary;bad;1920,0,0,1080;", {{0, 0, 1920, 1080}}},  // text after the fourth number is ignored
      {"0,0,1920", {kDefault}},
      {"0 ,0,1920,1080", {kDefault}},  // the comma must follow the number
      {"0,0,-1920,1080", {kDefault}},
      {"0,0,1920,0", {kDefault}},
      {"a,b,c,d", {kDefault}},
      {"", {kDefault}},
      {";;;", {kDefault}},
      {"0,0,99999999999,1080", {kDefault}},  // beyond 32 bits
      {"+10,0,5,5", {{10, 0, 5, 5}}},
      {"1,2,3,4;5,6,7,8;9,10,11,12", {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseMonitors(c.text)->Get(), geom::Desktop(c.want));
  }
}

TEST(DryDesk, ArrangeReplacesTheListOnlyOnSuccess) {
  auto desk = ParseMonitors("0,0,1920,1080;1920,0,1280,1024");
  const geom::Desktop before = desk->Get();

  auto refused = desk->Arrange({geom::MonitorMove{{0, 0, 1920, 1080}, 100, 0}});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(geom::kErrPrimaryMove));
  EXPECT_EQ(desk->Get(), before);

  auto stale = desk->Arrange({geom::MonitorMove{{1920, 0, 1280, 1000}, -1280, 0}});
  ASSERT_FALSE(stale);
  EXPECT_EQ(desk->Get(), before);

  ASSERT_TRUE(desk->Arrange({geom::MonitorMove{{1920, 0, 1280, 1024}, -1280, 0}}));
  EXPECT_EQ(desk->Get(), (geom::Desktop{{0, 0, 1920, 1080}, {-1280, 0, 1280, 1024}}));
}

}  // namespace
}  // namespace platform
