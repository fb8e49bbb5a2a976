// Keep-awake and display notices between real nodes.
#include <gtest/gtest.h>

#include "fakes/fake_clipboard.h"
#include "harness.h"

namespace app {
namespace {

using namespace testing;
using namespace std::chrono_literals;

TEST(Display, ASleepingPeerIsAskedToWakeAndEnteredOnlyOnceAwake) {
  std::atomic<bool> asleep{false};
  std::atomic<int> wakes{0};
  TestNode a("PC-A", "aaaaaaaaaaaaaaaa");
  TestNode b("PC-B", "bbbbbbbbbbbbbbbb", [&](settings::Options& o) {
    Fake(o).display_asleep = [&] { return asleep.load(); };
    Fake(o).wake_display = [&] { wakes.fetch_add(1); };
  });
  ASSERT_TRUE(a.node && b.node);
  a.Dial(b);
  ASSERT_TRUE(Linked(a, b));
  // A chosen place: a guessed one would first have to be confirmed by a push.
  ASSERT_TRUE(a.node->SetPlace("PC-B", geom::Place{geom::Left, geom::AlignCenter}));

  asleep.store(true);
  b.node->Monitors().Tick();
  b.node->Monitors().Tick();  // unchanged: nothing more is sent
  EXPECT_TRUE(b.node->Monitors().DisplayOff());
  Barrier(b, a);

  // A holds its pointer back at the edge and asks the sleeping peer to wake.
  core::Controller& ctrl = a.node->Ctrl();
  ctrl.OnMouseMove(0, 540);
  EXPECT_FALSE(ctrl.Remote());
  EXPECT_TRUE(Eventually([&] { return wakes.load() == 1; }));

  asleep.store(false);
  b.node->Monitors().Tick();
  EXPECT_FALSE(b.node->Monitors().DisplayOff());
  Barrier(b, a);
  EXPECT_TRUE(EnterOverTheLeftEdge(ctrl));
}

TEST(KeepAwake, TheUsersChoiceIsStoredWithItsMarkAndKeepsTheDisplayOn) {
  std::atomic<int> kept{0};
  TestNode n("PC", "aaaaaaaaaaaaaaaa", [&](settings::Options& o) {
    o.OneTime = true;  // would keep peers awake by default
    Fake(o).keep_display_on = [&] { kept.fetch_add(1); };
  });
  ASSERT_TRUE(n.node);
  EXPECT_TRUE(n.node->Awake().On());
  n.node->Awake().Set(false);
  EXPECT_FALSE(n.node->Awake().On());
  EXPECT_EQ(kept.load(), 0);
  n.node->Awake().Set(true);
  EXPECT_EQ(kept.load(), 1);
  bool keep = false, set = false;
  n.cfg->Read([&](const config::Config& c) {
    keep = c.keep_peers_awake;
    set = c.keep_awake_set;
  });
  EXPECT_TRUE(keep);
  EXPECT_TRUE(set);
}

// A peer's keep-on flag keeps this display on when it is read; its other
// notices leave the display alone.
TEST(KeepAwake, APeersKeepOnNoticeKeepsTheDisplayOn) {
  std::atomic<int> kept{0};
  TestNode a("PC-A", "aaaaaaaaaaaaaaaa");
  TestNode b("PC-B", "bbbbbbbbbbbbbbbb", [&](settings::Options& o) {
    Fake(o).keep_display_on = [&] { kept.fetch_add(1); };
    o.Timing.awake_tick = 1h;  // no tick keeps it on by itself
  });
  ASSERT_TRUE(a.node && b.node);
  a.Dial(b);
  ASSERT_TRUE(Linked(a, b));
  Barrier(a, b);
  ASSERT_EQ(kept.load(), 0);

  proto::Info keep;
  keep.keep_on = true;
  ASSERT_TRUE(a.LinkTo(b)->Send(link::InfoMsg(keep)));
  Barrier(a, b);
  EXPECT_EQ(kept.load(), 1);
  ASSERT_TRUE(a.LinkTo(b)->Send(link::InfoMsg(keep)));
  Barrier(a, b);
  EXPECT_EQ(kept.load(), 2);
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

TEST(Shutdown, APeersPowerOffPowersThisComputerOffOnce) {
  Lines lines;
  std::atomic<int> offs{0};
  TestNode a("PC-A", "aaaaaaaaaaaaaaaa"), c("PC-C", "cccccccccccccccc");
  TestNode b("PC-B", "bbbbbbbbbbbbbbbb", [&](settings::Options& o) {
    Fake(o).shutdown_computer = [&]() -> base::Result<void> {
      offs.fetch_add(1);
      return {};
    };
  });
  ASSERT_TRUE(a.node && b.node && c.node);
  a.Dial(b);
  c.Dial(b);
  ASSERT_TRUE(Linked(a, b) && Linked(c, b));
  proto::Info off;
  off.shutdown = true;
  ASSERT_TRUE(a.LinkTo(b)->Send(link::InfoMsg(off)));
  ASSERT_TRUE(c.LinkTo(b)->Send(link::InfoMsg(off)));
  ASSERT_TRUE(Eventually([&] { return offs.load() == 1; }));
  EXPECT_TRUE(b.node->Power().PoweringOff());

  // A computer that cannot power itself off only says so.
  ASSERT_TRUE(b.LinkTo(a)->Send(link::InfoMsg(off)));
  EXPECT_TRUE(lines.WaitFor(i18n::Tf("'%s'의 전원이 꺼졌습니다. 이 컴퓨터의 전원은 끌 수 없습니다.", "PC-B")));

  // Both requests were read, and stopping b joins the power-off tasks they
  // started: still one power-off.
  Barrier(a, b);
  Barrier(c, b);
  b.Stop();
  EXPECT_EQ(offs.load(), 1);
}

TEST(ClipShare, TheSettingIsStoredAndToldToEveryPeer) {
  Lines lines;
  TestNode a("PC-A", "aaaaaaaaaaaaaaaa",
             [](settings::Options& o) { Fake(o).clipboard = std::make_shared<fakes::FakeClipboard>(); });
  TestNode b("PC-B", "bbbbbbbbbbbbbbbb");
  ASSERT_TRUE(a.node && b.node);
  a.Dial(b);
  ASSERT_TRUE(Linked(a, b));
  EXPECT_TRUE(b.LinkTo(a)->PeerClip());  // from A's Intro
  a.node->Clip().SetShare(false);
  EXPECT_TRUE(lines.WaitFor(i18n::Tf("'%s'의 클립보드 공유가 꺼졌습니다.", "PC-A")));
  EXPECT_FALSE(b.LinkTo(a)->PeerClip());
  config::OnOff stored;
  a.cfg->Read([&](const config::Config& c) { stored = c.clip_share; });
  EXPECT_EQ(stored, std::optional<bool>(false));
  EXPECT_FALSE(a.node->Self().Intro("").clip);
}

TEST(KeepAwake, TicksKeepThisComputerAwakeAndTellThePeersAboutTheUser) {
  std::atomic<int> keep{0}, stay{0}, display{0};
  auto ops = [&](settings::Options& o) {
    Fake(o).keep_awake = [&] { keep.fetch_add(1); };
    Fake(o).stay_awake = [&] { stay.fetch_add(1); };
    Fake(o).keep_display_on = [&] { display.fetch_add(1); };
    o.Timing.awake_tick = 1h;  // ticks are driven by hand
  };
  TestNode a("PC-A", "aaaaaaaaaaaaaaaa", ops), b("PC-B", "bbbbbbbbbbbbbbbb", ops);
  ASSERT_TRUE(a.node && b.node);
  a.Dial(b);
  ASSERT_TRUE(Linked(a, b));

  // Nobody active: nothing is kept awake and nothing is sent.
  b.node->Awake().Tick();
  EXPECT_EQ(keep.load() + stay.load() + display.load(), 0);

  // A's user works: A tells B, and B then stays awake for it.
  a.node->Ctrl().OnMouseMove(900, 500);
  a.node->Awake().Tick();
  ASSERT_TRUE(Eventually([&] { return b.LinkTo(a)->PeerActive() != 0; }));
  b.node->Awake().Tick();
  EXPECT_EQ(stay.load(), 1);

  // A controls B: A keeps itself awake.
  ASSERT_TRUE(EnterOverTheLeftEdge(a.node->Ctrl()));
  a.node->Awake().Tick();
  EXPECT_EQ(keep.load(), 1);

  // Keep-peers-awake keeps the display on at every tick.
  b.node->Awake().Set(true);  // turning it on keeps the display on at once
  display.store(0);
  b.node->Awake().Tick();
  EXPECT_EQ(display.load(), 1);
}

TEST(SetPlace, SavesAsChosenAndTellsThePeer) {
  TestNode a("PC-A", "aaaaaaaaaaaaaaaa"), b("PC-B", "bbbbbbbbbbbbbbbb");
  ASSERT_TRUE(a.node && b.node);
  EXPECT_FALSE(a.node->SetPlace("Nobody", geom::Place{geom::Top, geom::AlignCenter}));
  EXPECT_EQ(a.Layout("Nobody"), "top");
  a.Dial(b);
  ASSERT_TRUE(Linked(a, b));
  ASSERT_TRUE(a.node->SetPlace("PC-B", geom::Place{geom::Bottom, geom::AlignStart}));
  EXPECT_EQ(a.Layout("PC-B"), "bottom-start");
  // The peer adopts the opposite view and marks it as chosen by a user.
  EXPECT_TRUE(Eventually([&] {
    bool set = false;
    b.cfg->Read([&](const config::Config& c) { set = c.layout_set.contains("PC-A"); });
    return set && b.Layout("PC-A") == "top-start";
  }));

  a.node->SetBlocked("PC-B", true);
  a.node->SetBlocked("PC-B", false);
  a.node->SetBlocked("Never", false);
  a.cfg->Read([&](const config::Config& c) { EXPECT_TRUE(c.blocked.empty()); });
}

}  // namespace
}  // namespace app
