// A second start asks a running node to show itself over the peer port.
#include <gtest/gtest.h>

#include <atomic>

#include "app/harness.h"
#include "entry/show_running.h"

namespace entry {
namespace {

TEST(ShowRunning, ARunningNodeShowsItself) {
  std::atomic<int> shows{0};
  app::testing::TestNode n("a", app::testing::kIdA,
                           [&](app::settings::Options& o) { o.ShowWindow = [&] { shows.fetch_add(1); }; });
  ASSERT_TRUE(n.node) << n.error;
  // Generous: the node answers at once, but test machines are loaded.
  bool no_window = true;
  EXPECT_TRUE(showRunning(n.node->Port(), std::chrono::seconds(20), &no_window));
  EXPECT_FALSE(no_window);
  EXPECT_TRUE(app::testing::Eventually([&] { return shows.load() == 1; }));
}

// A node without a window (console mode) answers too, and says it has no
// window: the second start then tells its user where the page is.
TEST(ShowRunning, ANodeWithoutAWindowSaysSo) {
  app::testing::TestNode n("a", app::testing::kIdA);
  ASSERT_TRUE(n.node) << n.error;
  bool no_window = false;
  EXPECT_TRUE(showRunning(n.node->Port(), std::chrono::seconds(20), &no_window));
  EXPECT_TRUE(no_window);
}

}  // namespace
}  // namespace entry
