// The monitor poller.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "app/link/link_table.h"
#include "app/node.h"
#include "harness.h"

namespace app {
namespace {

using namespace std::chrono_literals;
using testing::Eventually;

// The local monitors as a test changes them.
struct Monitors {
  std::mutex mu;
  geom::Desktop desk{geom::Rect{0, 0, 1920, 1080}, geom::Rect{1920, 0, 1280, 1024}};
  std::atomic<int> reads{0};
  void Set(geom::Desktop d) {
    std::lock_guard lock(mu);
    desk = std::move(d);
  }
  geom::Desktop Get() {
    ++reads;
    std::lock_guard lock(mu);
    return desk;
  }
};

int count(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(MonitorPoller, ChangesGoToTheControllerAndEveryPeerOnce) {
  testing::Output out;
  Monitors mons;
  testing::TestNode b("beta", "id-b");
  testing::TestNode a("alpha", "id-a", [&](settings::Options& o) {
    testing::Fake(o).monitors = [&] { return mons.Get(); };
    o.Timing.monitor_poll = 50ms;
  });
  ASSERT_TRUE(a.node && b.node);
  a.Dial(b);
  ASSERT_TRUE(testing::Linked(a, b));
  const std::string changed(i18n::T("이 PC의 모니터 구성이 변경되었습니다."));

  // Unplugging a monitor.
  const geom::Desktop one{geom::Rect{0, 0, 1920, 1080}};
  mons.Set(one);
  ASSERT_TRUE(Eventually([&] {
    const auto l = b.LinkTo(a);
    return l && l->Peer().Desk() == one;
  }));
  EXPECT_TRUE(out.WaitFor(changed));
  // An unchanged list sends and prints nothing more.
  const int reads = mons.reads.load();
  ASSERT_TRUE(Eventually([&] { return mons.reads.load() > reads + 3; }));
  EXPECT_EQ(count(out.Text(), changed), 1);

  // The same monitors in another order count as a change.
  const geom::Desktop two{geom::Rect{0, 0, 1920, 1080}, geom::Rect{-1280, 0, 1280, 1024}};
  const geom::Desktop swapped{geom::Rect{-1280, 0, 1280, 1024}, geom::Rect{0, 0, 1920, 1080}};
  ASSERT_TRUE(a.node->SetPlace("beta", geom::Place{geom::Left}));
  mons.Set(two);
  ASSERT_TRUE(Eventually([&] { return b.LinkTo(a)->Peer().Desk() == two; }));
  // The Controller crosses at the new left edge.
  const auto edges = a.node->Ctrl().CrossEdges();
  EXPECT_TRUE(std::any_of(edges.begin(), edges.end(),
                          [](const geom::Segment& s) { return s.side == geom::Left && s.at == -1280; }));
  mons.Set(swapped);
  ASSERT_TRUE(Eventually([&] { return b.LinkTo(a)->Peer().Desk() == swapped; }));
  EXPECT_TRUE(Eventually([&] { return count(out.Text(), changed) == 3; }));
}

TEST(MonitorPoller, APokeSendsTheListWithoutWaitingForATick) {
  Monitors mons;
  testing::TestNode b("beta", "id-b");
  testing::TestNode a("alpha", "id-a", [&](settings::Options& o) {
    testing::Fake(o).monitors = [&] { return mons.Get(); };
    o.Timing.monitor_poll = std::chrono::hours(1);
    o.Timing.monitor_poke = 20ms;
  });
  ASSERT_TRUE(a.node && b.node);
  a.Dial(b);
  ASSERT_TRUE(testing::Linked(a, b));
  const geom::Desktop moved{geom::Rect{0, 0, 1920, 1080}, geom::Rect{0, 1080, 1280, 1024}};
  mons.Set(moved);
  a.node->Monitors().Poke();
  EXPECT_TRUE(Eventually([&] { return b.LinkTo(a)->Peer().Desk() == moved; }));
}

}  // namespace
}  // namespace app
