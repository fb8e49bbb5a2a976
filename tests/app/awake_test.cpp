// Keep-awake and display notices between real nodes.
#include <gtest/gtest.h>

#include "harness.h"

namespace app {
namespace {

using namespace testing;
using namespace std::chrono_literals;

TEST(Display, ASleepingPeerIsNotEnteredUntilItWakes) {
  std::atomic<bool> asleep{false};
  TestNode a("PC-A", "aaaaaaaaaaaaaaaa");
  TestNode b("PC-B", "bbbbbbbbbbbbbbbb", [&](Options& o) { o.DisplayAsleep = [&] { return asleep.load(); }; });
  ASSERT_TRUE(a.node && b.node);
  a.Dial(b);
  ASSERT_TRUE(Linked(a, b));

  asleep.store(true);
  b.node->displayTick();
  b.node->displayTick();  // unchanged: nothing more is sent
  EXPECT_TRUE(b.node->displayOff.load());
  Barrier(b, a);

  // A holds its pointer back at the edge and asks the sleeping peer to wake.
  core::Controller& ctrl = a.node->Ctrl();
  ASSERT_TRUE(Eventually([&] {
    ctrl.OnMouseMove(0, 540);
    while (auto ev = ctrl.Events().TryRecv()) {
      if (ev->kind == core::EvWake && ev->id == b.node->ID()) return true;
    }
    return false;
  }));
  EXPECT_FALSE(ctrl.Remote());

  asleep.store(false);
  b.node->displayTick();
  EXPECT_FALSE(b.node->displayOff.load());
  Barrier(b, a);
  EXPECT_TRUE(Eventually([&] {
    ctrl.OnMouseMove(0, 540);
    return ctrl.Remote();
  }));
}

TEST(KeepAwake, TheUsersChoiceIsStoredWithItsMarkAndKeepsTheDisplayOn) {
  std::atomic<int> kept{0};
  TestNode n("PC", "aaaaaaaaaaaaaaaa", [&](Options& o) {
    o.OneTime = true;  // would keep peers awake by default
    o.KeepDisplayOn = [&] { kept.fetch_add(1); };
  });
  ASSERT_TRUE(n.node);
  EXPECT_TRUE(n.node->keepAwakeOn.load());
  n.node->SetKeepAwake(false);
  EXPECT_FALSE(n.node->keepAwakeOn.load());
  EXPECT_EQ(kept.load(), 0);
  n.node->SetKeepAwake(true);
  EXPECT_EQ(kept.load(), 1);
  bool keep = false, set = false;
  n.cfg->Read([&](const config::Config& c) {
    keep = c.keep_peers_awake;
    set = c.keep_awake_set;
  });
  EXPECT_TRUE(keep);
  EXPECT_TRUE(set);
}

TEST(Shutdown, TheNewerSettingWinsAndIsPassedOnButNotBack) {
  // A chain A - B - C: A's newer choice reaches C through B.
  TestNode a("PC-A", "aaaaaaaaaaaaaaaa"), b("PC-B", "bbbbbbbbbbbbbbbb"), c("PC-C", "cccccccccccccccc");
  ASSERT_TRUE(a.node && b.node && c.node);
  (void)a.cfg->Update([](config::Config& s) {
    s.shutdown_peers = true;
    s.shutdown_peers_time = 5000;
  });
  (void)c.cfg->Update([](config::Config& s) {
    s.shutdown_peers = false;
    s.shutdown_peers_time = 100;
  });
  a.Dial(b);
  c.Dial(b);
  ASSERT_TRUE(Linked(a, b) && Linked(c, b));
  auto value = [](TestNode& n) {
    std::pair<bool, int64_t> v;
    n.cfg->Read([&](const config::Config& s) { v = {s.shutdown_peers, s.shutdown_peers_time}; });
    return v;
  };
  EXPECT_TRUE(Eventually([&] { return value(c) == std::pair<bool, int64_t>{true, 5000}; }));
  EXPECT_EQ(value(b), (std::pair<bool, int64_t>{true, 5000}));
  EXPECT_EQ(value(a), (std::pair<bool, int64_t>{true, 5000}));
}

}  // namespace
}  // namespace app
