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
  EXPECT_TRUE(showRunning(n.node->Port(), std::chrono::seconds(20)));
  EXPECT_TRUE(app::testing::Eventually([&] { return shows.load() == 1; }));
}

}  // namespace
}  // namespace entry
