#include "app/dry_desk.h"

#include <gtest/gtest.h>

#include <stop_token>
#include <thread>

#include "app/dry_screen.h"
#include "geom/layout.h"

namespace app {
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

TEST(DryDesk, NoHooksWaitsForTheStopAndDeliversNothing) {
  struct Handler : input::Handler {
    int calls = 0;
    bool OnMouseMove(int32_t, int32_t) override { return ++calls, false; }
    bool OnMouseButton(input::Button, bool) override { return ++calls, false; }
    bool OnWheel(int32_t, int32_t) override { return ++calls, false; }
    bool OnKey(const input::Key&, bool) override { return ++calls, false; }
  } handler;
  std::stop_source stop;
  std::atomic<bool> returned{false};
  std::thread t([&] {
    EXPECT_TRUE(NoHooks(handler, stop.get_token()));
    returned = true;
  });
  EXPECT_FALSE(returned.load());
  stop.request_stop();
  t.join();
  EXPECT_TRUE(returned.load());
  EXPECT_EQ(handler.calls, 0);

  NoScreen screen;  // does nothing, and nothing breaks
  screen.Capture(true, 10, 10);
  screen.WarpCursor(0, 0);
  screen.Capture(false, 0, 0);
}

}  // namespace
}  // namespace app
