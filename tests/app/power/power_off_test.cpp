// Powering the linked computers off together.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "app/harness.h"

namespace app {
namespace {

using namespace testing;
using namespace std::chrono_literals;

std::pair<bool, int64_t> Setting(TestNode& n) {
  std::pair<bool, int64_t> v;
  n.cfg->Read([&](const config::Config& s) { v = {s.shutdown_peers, s.shutdown_peers_time}; });
  return v;
}

// A computer whose power-off is a fake: it counts, and then its own system
// reports its end as a real one would, asking whether it is a power-off.
struct FakePower {
  std::atomic<int> offs{0};
  std::atomic<int> asked{0};
  std::unique_ptr<Node>* node = nullptr;
  std::vector<std::jthread> endings;
  std::mutex mu;

  void Tweak(settings::Options& o) {
    o.Timing.ending_pause = 0ms;
    o.Timing.off_settle = 0ms;
    Fake(o).shutdown_computer = [this]() -> base::Result<void> {
      offs.fetch_add(1);
      std::lock_guard lock(mu);
      endings.emplace_back([this] { (*node)->Power().ComputerEnding([this] { return Ask(true); }); });
      return {};
    };
  }
  bool Ask(bool answer) {
    asked.fetch_add(1);
    return answer;
  }
  void Join() {
    std::lock_guard lock(mu);
    endings.clear();
  }
};

TEST(PowerOff, AChainOfThreePowersOffFromTheComputerThatEnds) {
  FakePower pa, pb, pc;
  TestNode a("PC-A", "aaaaaaaaaaaaaaaa", [&](settings::Options& o) { pa.Tweak(o); });
  TestNode b("PC-B", "bbbbbbbbbbbbbbbb", [&](settings::Options& o) { pb.Tweak(o); });
  TestNode c("PC-C", "cccccccccccccccc", [&](settings::Options& o) { pc.Tweak(o); });
  ASSERT_TRUE(a.node && b.node && c.node);
  pa.node = &a.node;
  pb.node = &b.node;
  pc.node = &c.node;
  a.Dial(b);
  c.Dial(b);
  ASSERT_TRUE(Linked(a, b) && Linked(c, b));
  // The choice made on A reaches C through B.
  a.node->Power().SetShutdownPeers(true);
  ASSERT_TRUE(Eventually([&] { return c.node->Power().ShutdownPeersOn() && b.node->Power().ShutdownPeersOn(); }));

  // B's system ends as a power-off: both neighbours power off. They were
  // powered off by a peer, so their own ends send nothing further (B is
  // never asked to power off).
  b.node->Power().ComputerEnding([&] { return pb.Ask(true); });
  EXPECT_EQ(pb.asked.load(), 1);
  ASSERT_TRUE(Eventually([&] { return pa.offs.load() == 1 && pc.offs.load() == 1; }));
  ASSERT_TRUE(Eventually([&] { return pa.asked.load() == 1 && pc.asked.load() == 1; }));
  pa.Join();
  pc.Join();
  Barrier(a, b);
  Barrier(c, b);
  EXPECT_EQ(pb.offs.load(), 0);
  EXPECT_TRUE(a.node->Power().PoweringOff() && c.node->Power().PoweringOff());
  EXPECT_FALSE(b.node->Power().PoweringOff());
}

TEST(PowerOff, TheEndOfAChainReachesOnlyItsNeighbour) {
  FakePower pa, pb, pc;
  TestNode a("PC-A", "aaaaaaaaaaaaaaaa", [&](settings::Options& o) { pa.Tweak(o); });
  TestNode b("PC-B", "bbbbbbbbbbbbbbbb", [&](settings::Options& o) { pb.Tweak(o); });
  TestNode c("PC-C", "cccccccccccccccc", [&](settings::Options& o) { pc.Tweak(o); });
  ASSERT_TRUE(a.node && b.node && c.node);
  pa.node = &a.node;
  pb.node = &b.node;
  pc.node = &c.node;
  a.Dial(b);
  c.Dial(b);
  ASSERT_TRUE(Linked(a, b) && Linked(c, b));
  c.node->Power().SetShutdownPeers(true);
  ASSERT_TRUE(Eventually([&] { return a.node->Power().ShutdownPeersOn(); }));
  a.node->Power().ComputerEnding([&] { return pa.Ask(true); });
  ASSERT_TRUE(Eventually([&] { return pb.offs.load() == 1 && pb.asked.load() == 1; }));
  pb.Join();
  Barrier(b, c);
  EXPECT_EQ(pc.offs.load(), 0);
  EXPECT_EQ(pa.offs.load(), 0);
}

TEST(PowerOff, RestartSettingOffAndOneTimeRunsPowerNobodyOff) {
  struct Case {
    const char* name;
    bool setting;
    bool power_off;
    bool one_time;
    int want_asked;
  };
  const Case cases[] = {
      {"restart", true, false, false, 1},
      {"setting off", false, true, false, 0},
      {"one-time run", true, true, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePower pa, pb;
    TestNode a("PC-A", "aaaaaaaaaaaaaaaa", [&](settings::Options& o) {
      pa.Tweak(o);
      o.OneTime = c.one_time;
    });
    TestNode b("PC-B", "bbbbbbbbbbbbbbbb", [&](settings::Options& o) { pb.Tweak(o); });
    ASSERT_TRUE(a.node && b.node);
    pa.node = &a.node;
    pb.node = &b.node;
    (void)a.cfg->Update([&](config::Config& s) { s.shutdown_peers = c.setting; });
    a.Dial(b);
    ASSERT_TRUE(Linked(a, b));
    a.node->Power().ComputerEnding([&] { return pa.Ask(c.power_off); });
    EXPECT_EQ(pa.asked.load(), c.want_asked);
    Barrier(a, b);
    EXPECT_EQ(pb.offs.load(), 0);
  }
}

TEST(PowerOff, WithoutLinksItReturnsAtOnce) {
  FakePower pa;
  TestNode a("PC-A", "aaaaaaaaaaaaaaaa", [&](settings::Options& o) { pa.Tweak(o); });
  ASSERT_TRUE(a.node);
  a.node->Power().SetShutdownPeers(true);
  // No links: returns at once, whatever the flush time.
  a.node->Power().PowerOff();
  a.node->Power().ComputerEnding([&] { return pa.Ask(true); });
  EXPECT_EQ(pa.asked.load(), 1);
}

TEST(ShutdownSetting, ANewChoiceIsAlwaysNewerThanTheStoredOne) {
  TestNode a("PC-A", "aaaaaaaaaaaaaaaa"), b("PC-B", "bbbbbbbbbbbbbbbb");
  ASSERT_TRUE(a.node && b.node);
  // A stored time far in the future (a peer's clock ran ahead).
  const int64_t future = settings::UnixNow() / 1'000'000 + 3'600'000;
  (void)a.cfg->Update([&](config::Config& s) {
    s.shutdown_peers = true;
    s.shutdown_peers_time = future;
  });
  (void)b.cfg->Update([&](config::Config& s) {
    s.shutdown_peers = true;
    s.shutdown_peers_time = future;
  });
  a.Dial(b);
  ASSERT_TRUE(Linked(a, b));
  a.node->Power().SetShutdownPeers(false);
  EXPECT_EQ(Setting(a), (std::pair<bool, int64_t>{false, future + 1}));
  EXPECT_TRUE(Eventually([&] { return Setting(b) == std::pair<bool, int64_t>{false, future + 1}; }));
  EXPECT_FALSE(b.node->Power().ShutdownPeersOn());

  a.node->Power().SetShutdownPeers(true);
  EXPECT_EQ(Setting(a), (std::pair<bool, int64_t>{true, future + 2}));
  EXPECT_TRUE(Eventually([&] { return b.node->Power().ShutdownPeersOn(); }));
}

}  // namespace
}  // namespace app
