// Two real nodes over loopback: linking, sides, input crossing, notices,
// round trips and the stale rule.
#include <gtest/gtest.h>

#include "app/harness.h"
#include "proto/records.h"

namespace app {
namespace {

using namespace testing;
using namespace std::chrono_literals;

TEST(Link, TwoNodesLinkAgreeOnSidesAndInputIsInjectedOnTheOtherSide) {
  Lines lines;
  TestNode a("PC-A", kIdA), b("PC-B", kIdB);
  ASSERT_TRUE(a.node && b.node) << a.error << b.error;
  a.Dial(b);
  ASSERT_TRUE(Linked(a, b));

  // B chose a side for A when nothing was known; A adopted the opposite.
  EXPECT_EQ(b.Layout("PC-A"), "right");
  EXPECT_EQ(a.Layout("PC-B"), "left");
  EXPECT_TRUE(lines.WaitFor(i18n::Tf("✔ '%s'와(과) 연결되었습니다.", "PC-B")));
  EXPECT_TRUE(lines.WaitFor(i18n::Tf("✔ '%s'와(과) 연결되었습니다.", "PC-A")));

  // Both saved each other under the address they can dial.
  a.cfg->Read([&](const config::Config& c) {
    ASSERT_TRUE(c.peers.contains(kIdB));
    EXPECT_EQ(c.peers.at(kIdB).addr, b.Addr());
  });

  // A's pointer leaves over its left edge: B is entered, moved, typed on.
  core::Controller& ctrl = a.node->Ctrl();
  ASSERT_TRUE(EnterOverTheLeftEdge(ctrl));
  EXPECT_TRUE(a.screen->captured.load());
  const input::Key key_a{0x70004, 0, 0};
  ctrl.OnMouseMove(960 - 10, 540);
  ctrl.OnKey(key_a, true);
  ctrl.OnKey(key_a, false);
  ASSERT_TRUE(b.injector->WaitForCount(4, 10s)) << ::testing::PrintToString(b.injector->Lines());
  auto got = b.injector->Lines();
  ASSERT_GE(got.size(), 4u);
  EXPECT_EQ(got[0].rfind("move ", 0), 0u);  // the entry point on B's right edge
  EXPECT_EQ(got[got.size() - 2], "key 0x070004/0x00/0x0000 down");
  EXPECT_EQ(got[got.size() - 1], "key 0x070004/0x00/0x0000 up");
  EXPECT_TRUE(lines.WaitFor(i18n::Tf("▶ '%s'에서 제어 중", "PC-A")));
  EXPECT_NE(b.node->LastInject(), 0);

  // Pings come back: both links know a round trip.
  EXPECT_TRUE(Eventually([&] { return a.LinkTo(b)->RTT() > 0 && b.LinkTo(a)->RTT() > 0; }));
}

// Input sent from several tasks at once (the capture, timers, the reader)
// is written either at once or by the writer; each task's events still reach
// the peer in order, and none is lost.
TEST(Link, EventsFromSeveralTasksArriveInOrder) {
  TestNode a("PC-A", kIdA), b("PC-B", kIdB);
  ASSERT_TRUE(a.node && b.node) << a.error << b.error;
  a.Dial(b);
  ASSERT_TRUE(Linked(a, b));
  core::Controller& ctrl = a.node->Ctrl();
  ASSERT_TRUE(EnterOverTheLeftEdge(ctrl));
  ASSERT_TRUE(b.injector->WaitForCount(1, 10s));
  const size_t before = b.injector->Lines().size();
  auto ab = a.LinkTo(b);
  constexpr int kTasks = 4, kStrokes = 150;
  {
    std::vector<std::jthread> tasks;
    for (int t = 0; t < kTasks; ++t) {
      tasks.emplace_back([&, t] {
        proto::Msg m;
        m.type = proto::TKey;
        m.key = input::Key{static_cast<uint32_t>(0x70004 + t), 0, 0};
        for (int i = 0; i < 2 * kStrokes; ++i) {
          m.down = i % 2 == 0;
          while (!ab->Send(m)) {
            ASSERT_FALSE(ab->IsDone());
            std::this_thread::sleep_for(100us);  // the queue is full: back off while it drains
          }
        }
      });
    }
  }
  ASSERT_TRUE(b.injector->WaitForCount(before + kTasks * kStrokes * 2, 20s));
  auto lines = b.injector->Lines();
  for (int t = 0; t < kTasks; ++t) {
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "key 0x%06x/", 0x70004 + t);
    std::vector<std::string> seen;
    for (size_t i = before; i < lines.size(); ++i) {
      if (lines[i].rfind(prefix, 0) == 0) seen.push_back(lines[i].substr(lines[i].rfind(' ') + 1));
    }
    ASSERT_EQ(seen.size(), size_t{2 * kStrokes}) << "key " << t;
    for (size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i], i % 2 == 0 ? "down" : "up") << "key " << t << " #" << i;
  }
  EXPECT_FALSE(ab->IsDone());
}

TEST(Link, InputIsDroppedWhenRemoteControlIsOff) {
  TestNode a("PC-A", kIdA), b("PC-B", kIdB);
  ASSERT_TRUE(a.node && b.node);
  b.node->SetAllowRemote(false);
  a.Dial(b);
  ASSERT_TRUE(Linked(a, b));
  auto ab = a.LinkTo(b);
  proto::Msg key;
  key.type = proto::TKey;
  key.key = input::Key{0x70004, 0, 0};
  key.down = true;
  ASSERT_TRUE(ab->Send(key));
  Barrier(a, b);
  EXPECT_EQ(b.injector->Count(), 0u);
  EXPECT_EQ(b.LinkTo(a)->Remote()->PeerIn(), 0);
}

TEST(Link, InfoNoticesAreAppliedAndPrinted) {
  Lines lines;
  TestNode a("PC-A", kIdA), b("PC-B", kIdB);
  ASSERT_TRUE(a.node && b.node);
  a.Dial(b);
  ASSERT_TRUE(Linked(a, b));
  auto ab = a.LinkTo(b);
  auto ba = b.LinkTo(a);

  proto::Info deny;
  deny.accept_input = false;
  ASSERT_TRUE(ab->Send(link::InfoMsg(deny)));
  EXPECT_TRUE(lines.WaitFor(i18n::Tf("'%s'에서 제어를 허용하지 않습니다.", "PC-A")));

  // The clipboard line is printed once for two identical notices.
  proto::Info clip;
  clip.clip = true;
  ASSERT_TRUE(ab->Send(link::InfoMsg(clip)));
  ASSERT_TRUE(ab->Send(link::InfoMsg(clip)));
  proto::Info offer;
  offer.offer = "clip";
  ASSERT_TRUE(ab->Send(link::InfoMsg(offer)));
  ASSERT_TRUE(Eventually([&] { return ba->Peer().Offer() == "clip"; }));
  EXPECT_EQ(lines.Count(i18n::Tf("'%s'의 클립보드 공유가 켜졌습니다.", "PC-A")), 1);
  EXPECT_TRUE(ba->PeerClip());

  // A notice that does not parse, and an empty one, change nothing.
  proto::Msg bad;
  bad.type = proto::TInfo;
  bad.data = "{not json";
  ASSERT_TRUE(ab->Send(bad));
  ASSERT_TRUE(ab->Send(link::InfoMsg(proto::Info{})));

  // A side notice that agrees with B's view changes nothing but still marks
  // the place as chosen by the user when it says so, and that first choice
  // is said once: the place is no longer one the computers took by
  // themselves.
  proto::Info side;
  side.peer_side = "left";  // where B lies for A: B sees A on the right
  side.side_time = 1;
  side.side_set = true;
  ASSERT_TRUE(ab->Send(link::InfoMsg(side)));
  ASSERT_TRUE(Eventually([&] {
    bool set = false;
    b.cfg->Read([&](const config::Config& c) { set = c.layout_set.contains("PC-A"); });
    return set;
  }));
  EXPECT_EQ(b.Layout("PC-A"), "right");
  const std::string chosen =
      i18n::Tf("'%s'의 위치가 %s(으)로 설정되었습니다.", "PC-A", geom::Place{geom::Right}.Beside());
  EXPECT_TRUE(lines.WaitFor(chosen));
  ASSERT_TRUE(ab->Send(link::InfoMsg(side)));

  // A newer view that disagrees wins and is printed.
  side.peer_side = "bottom";
  side.side_time = settings::UnixNow() + 1'000'000'000;
  ASSERT_TRUE(ab->Send(link::InfoMsg(side)));
  geom::Place top{geom::Top, geom::AlignCenter};
  EXPECT_TRUE(lines.WaitFor(i18n::Tf("'%s'의 위치가 %s(으)로 변경되었습니다.", "PC-A", top.Beside())));
  EXPECT_EQ(b.Layout("PC-A"), "top");
  // The same notice again was read before this one, and said nothing.
  EXPECT_EQ(lines.Count(chosen), 1);
  bool active = false;
  proto::Info act;
  act.active = true;
  ASSERT_TRUE(ab->Send(link::InfoMsg(act)));
  active = Eventually([&] { return b.node->Links().PeerActiveWithin(60s); });
  EXPECT_TRUE(active);
}

// The other user's first choice of a place is said as a first choice even
// where it moves the place the two computers had taken by themselves: this
// side showed that place as not chosen yet.
TEST(Link, AFirstChoiceThatMovesAnAutomaticPlaceIsSaidAsChosen) {
  Lines lines;
  TestNode a("PC-A", kIdA), b("PC-B", kIdB);
  ASSERT_TRUE(a.node && b.node);
  a.Dial(b);
  ASSERT_TRUE(Linked(a, b));
  // Taken by themselves: a side (right or left) with no user's mark.
  ASSERT_TRUE(Eventually([&] { return !b.Layout("PC-A").empty(); }));
  bool set_before = true;
  b.cfg->Read([&](const config::Config& c) { set_before = c.layout_set.contains("PC-A"); });
  ASSERT_FALSE(set_before);

  // A's user puts B below A: B sees A above it, a place neither took.
  proto::Info side;
  side.peer_side = "bottom";
  side.side_time = settings::UnixNow() + 1'000'000'000;
  side.side_set = true;
  ASSERT_TRUE(a.LinkTo(b)->Send(link::InfoMsg(side)));
  const geom::Place top{geom::Top, geom::AlignCenter};
  EXPECT_TRUE(lines.WaitFor(i18n::Tf("'%s'의 위치가 %s(으)로 설정되었습니다.", "PC-A", top.Beside())));
  EXPECT_EQ(b.Layout("PC-A"), "top");
  EXPECT_EQ(lines.Count(i18n::Tf("'%s'의 위치가 %s(으)로 변경되었습니다.", "PC-A", top.Beside())), 0);
}

TEST(Link, WakeRequestsCauseOneWakePerIntervalAndNoneWithoutRemoteControl) {
  std::atomic<int> wakes{0};
  auto with_wake = [&](settings::Options& o) {
    Fake(o).wake_display = [&] { wakes.fetch_add(1); };
    o.Timing.wake_every = 1h;  // every request below falls inside one interval
  };
  TestNode a("PC-A", kIdA), b("PC-B", kIdB, with_wake), c("PC-C", "cccccccccccccccc");
  ASSERT_TRUE(a.node && b.node && c.node);
  a.Dial(b);
  c.Dial(b);
  ASSERT_TRUE(Linked(a, b) && Linked(c, b));
  proto::Info wake;
  wake.wake = true;
  ASSERT_TRUE(a.LinkTo(b)->Send(link::InfoMsg(wake)));
  ASSERT_TRUE(c.LinkTo(b)->Send(link::InfoMsg(wake)));
  ASSERT_TRUE(a.LinkTo(b)->Send(link::InfoMsg(wake)));
  ASSERT_TRUE(Eventually([&] { return wakes.load() >= 1; }));
  // Every request was read (the reader decides and starts the wake before it
  // reads on), and stopping b joins any wake it started.
  Barrier(a, b);
  Barrier(c, b);
  b.Stop();
  EXPECT_EQ(wakes.load(), 1);

  // A peer that may not control this computer cannot wake it either.
  std::atomic<int> d_wakes{0};
  TestNode d("PC-D", "dddddddddddddddd",
             [&](settings::Options& o) { Fake(o).wake_display = [&] { d_wakes.fetch_add(1); }; });
  ASSERT_TRUE(d.node);
  d.node->SetAllowRemote(false);
  a.Dial(d);
  ASSERT_TRUE(Linked(a, d));
  ASSERT_TRUE(a.LinkTo(d)->Send(link::InfoMsg(wake)));
  Barrier(a, d);
  d.Stop();
  EXPECT_EQ(d_wakes.load(), 0);
}

TEST(Link, SilentPeerIsReleasedAfterTheStaleLimitAndDroppedAtTheReadDeadline) {
  auto timing = [](settings::Options& o) {
    o.Timing.stale_after = 300ms;
    o.Timing.read_deadline = 4s;
    o.Timing.redial_for = 0s;  // the reconnect is not what this test is about
  };
  TestNode a("PC-A", kIdA, timing), b("PC-B", kIdB, timing);
  ASSERT_TRUE(a.node && b.node);
  Relay relay(static_cast<uint16_t>(b.node->Port()));
  a.DialAt(b, relay.Addr());
  ASSERT_TRUE(Linked(a, b));
  auto ab = a.LinkTo(b);
  auto ba = b.LinkTo(a);

  // A controls B and holds a key down there.
  core::Controller& ctrl = a.node->Ctrl();
  ASSERT_TRUE(EnterOverTheLeftEdge(ctrl));
  const input::Key shift{0x700E1, 0, 0};
  ctrl.OnKey(shift, true);
  ASSERT_TRUE(Eventually([&] { return ba->Recv().HoldingKey(shift.ID()); }));

  relay.Freeze();
  // Both sides give back what the silent peer held, while the link still stands.
  EXPECT_TRUE(Eventually([&] { return !ctrl.Remote(); }, 3s));
  EXPECT_TRUE(Eventually([&] { return !ba->Recv().HoldingKey(shift.ID()); }, 3s));
  EXPECT_FALSE(ab->IsDone());
  EXPECT_FALSE(ba->IsDone());
  auto lines = b.injector->Lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "key 0x0700e1/0x00/0x0000 up");

  // The read deadline then ends the link on both sides.
  EXPECT_TRUE(Eventually([&] { return ab->IsDone() && ba->IsDone(); }, 15s));
  EXPECT_TRUE(Eventually([&] { return !a.node->Links().Has(kIdB) && !b.node->Links().Has(kIdA); }));
}

TEST(Link, KeysAreMappedOnlyBetweenAMacAndAnotherSystem) {
  struct Case {
    std::string a_os;
    config::OnOff swap;  // A's mac_swap_ctrl_cmd
    std::string want;    // what B injects for A's left Command (GUI) key
  } cases[] = {
      {"darwin", std::nullopt, "key 0x0700e0/0x00/0x0000 down"},  // absent means on: Command becomes Ctrl
      {"darwin", false, "key 0x0700e3/0x00/0x0000 down"},
      {"linux", std::nullopt, "key 0x0700e3/0x00/0x0000 down"},  // neither is a Mac
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a_os);
    TestNode a("PC-A", "aaaaaaaaaaaaaaaa", [&](settings::Options& o) {
      o.OS = c.a_os;
      (void)o.Config->Update([&](config::Config& s) { s.mac_swap_ctrl_cmd = c.swap; });
    });
    TestNode b("PC-B", "bbbbbbbbbbbbbbbb");
    ASSERT_TRUE(a.node && b.node);
    a.Dial(b);
    ASSERT_TRUE(Linked(a, b));
    core::Controller& ctrl = a.node->Ctrl();
    ASSERT_TRUE(EnterOverTheLeftEdge(ctrl));
    ASSERT_TRUE(b.injector->WaitForCount(1, 10s));  // the entry point
    b.injector->Clear();
    ctrl.OnKey(input::Key{0x700E3, 0, 0}, true);
    ASSERT_TRUE(b.injector->WaitForCount(1, 10s));
    EXPECT_EQ(b.injector->Lines().back(), c.want);
  }
}

TEST(Link, ScreenNoticesUpdateThePeersMonitors) {
  Lines lines;
  TestNode a("PC-A", "aaaaaaaaaaaaaaaa"), b("PC-B", "bbbbbbbbbbbbbbbb");
  ASSERT_TRUE(a.node && b.node);
  a.Dial(b);
  ASSERT_TRUE(Linked(a, b));
  auto ab = a.LinkTo(b), ba = b.LinkTo(a);
  EXPECT_EQ(ba->Peer().Desk().Size(), 1u);
  proto::Msg bad;
  bad.type = proto::TScreen;
  bad.data = "[1,2";
  ASSERT_TRUE(ab->Send(bad));
  const geom::Desktop two{geom::Rect{0, 0, 1920, 1080}, geom::Rect{1920, 0, 1280, 1024}};
  ASSERT_TRUE(ab->Send(link::ScreenMsg(two)));
  EXPECT_TRUE(lines.WaitFor(i18n::Tf("'%s'의 모니터 구성이 변경되었습니다.", "PC-A")));
  EXPECT_EQ(ba->Peer().Desk().Rects(), two.Rects());
  EXPECT_EQ(lines.Count(i18n::Tf("'%s'의 모니터 구성이 변경되었습니다.", "PC-A")), 1);
  EXPECT_FALSE(ba->IsDone());
}

TEST(RoundTrip, PongsGiveTheRoundTripAndFuturePongsAreIgnored) {
  link::RoundTrip rt;
  EXPECT_FALSE(rt.Note(-60'000'000'000));  // a pong from later than the link's age
  EXPECT_EQ(rt.Last(), 0);
  EXPECT_EQ(rt.Min(), 0);
  EXPECT_TRUE(rt.Note(5'000'000));
  EXPECT_EQ(rt.Last(), 5'000'000);
  EXPECT_EQ(rt.Min(), 5'000'000);
  EXPECT_TRUE(rt.Note(50'000'000));  // a slower one
  EXPECT_EQ(rt.Last(), 50'000'000);
  EXPECT_EQ(rt.Min(), 5'000'000);
  EXPECT_TRUE(rt.Note(0));  // too quick to measure still counts as a round trip
  EXPECT_EQ(rt.Last(), 1);
}

// The link's quality is judged once, by the least of its first round trips:
// a first one slowed by the peer's link start does not make a LAN "slow".
TEST(RoundTrip, QualityIsJudgedOnceByTheLeastOfTheFirstRoundTrips) {
  struct Case {
    const char* name;
    std::vector<int64_t> first;  // milliseconds
    int64_t judged;              // milliseconds
    std::string text;
  };
  const std::vector<Case> cases = {
      {"slow start on a LAN", {28, 1, 1}, 1, i18n::Tf("%.1fms — 아주 좋음", 1.0)},
      {"slow start, then fair", {31, 4, 6}, 4, i18n::Tf("%.1fms — 좋음", 4.0)},
      {"steady Wi-Fi", {12, 11, 15}, 11, i18n::Tf("%.1fms — 보통 (유선 연결이면 더 빨라집니다)", 11.0)},
      {"really slow", {45, 40, 52}, 40, i18n::Tf("%.0fms — 느림 (Wi-Fi 상태를 확인하거나 유선으로 연결하세요)", 40.0)},
  };
  for (const auto& c : cases) {
    link::RoundTrip rt;
    for (size_t i = 0; i < c.first.size(); ++i) {
      ASSERT_TRUE(rt.Note(c.first[i] * 1'000'000));
      const int64_t given = rt.TakeSettled();
      if (i + 1 < c.first.size()) {
        EXPECT_EQ(given, 0) << c.name << ": judged after " << i + 1;
        continue;
      }
      EXPECT_EQ(given, c.judged * 1'000'000) << c.name;
      EXPECT_EQ(settings::LatencyText(std::chrono::nanoseconds(given)), c.text) << c.name;
    }
    // Later round trips never judge it again.
    for (int i = 0; i < 5; ++i) {
      ASSERT_TRUE(rt.Note(90'000'000));
      EXPECT_EQ(rt.TakeSettled(), 0) << c.name;
    }
  }
}

TEST(Link, AClosedLinkTakesNothing) {
  TestNode a("PC-A", kIdA), b("PC-B", kIdB);
  ASSERT_TRUE(a.node && b.node);
  a.Dial(b);
  ASSERT_TRUE(Linked(a, b));
  auto ab = a.LinkTo(b);
  ab->Close();
  proto::Msg ping;
  ping.type = proto::TPing;
  EXPECT_FALSE(ab->Send(ping));
  EXPECT_FALSE(ab->QueueFarewell("bye"));
}

}  // namespace
}  // namespace app
