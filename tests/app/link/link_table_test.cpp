// The rule for two links to one peer, and the saved-peer entry.
#include <gtest/gtest.h>

#include <atomic>
#include <random>

#include "app/harness.h"
#include "app/link/link_messages.h"

namespace app {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// A dials B `da` ms and B dials A `db` ms from now; returns once both dials
// are asked. Random head starts make the two dials cross in every order.
void CrossDials(TestNode& a, int da, TestNode& b, int db) {
  std::jthread ta([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(da));
    a.Dial(b);
  });
  std::jthread tb([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(db));
    b.Dial(a);
  });
}

// A dials B and B dials A. Where both dials are under way before either
// handshake starts, the link A dialled stays on both sides, whichever
// handshake ends first: each dial goes through a relay that holds its
// connection until both are made. Where one node dials only once the
// other's link is up, that link stays. Either way each side holds one live
// link, the same one, input crosses on it, and nobody hears of a lost link.
TEST(LinkTable, CrossingDialsKeepTheLinkDialledByTheSmallerId) {
  enum class Dials {
    kCrossTogether,  // both handshakes let go at once
    kCrossBFirst,    // B's link is up before A's handshake goes on
    kCrossAFirst,    // A's link is up before B's handshake goes on
    kBAfterALink,    // B dials once A's link is up
    kAAfterBLink,    // A dials once B's link is up
  };
  struct Case {
    const char* name;
    Dials dials;
    bool kept_dialled_by_a;
  };
  const Case cases[] = {
      {"crossing, let go together", Dials::kCrossTogether, true},
      {"crossing, B's handshake first", Dials::kCrossBFirst, true},
      {"crossing, A's handshake first", Dials::kCrossAFirst, true},
      {"B dials after A's link", Dials::kBAfterALink, true},
      {"A dials after B's link", Dials::kAAfterBLink, false},
  };
  // A held dial waits for the other's link first: its handshake does not
  // give up meanwhile, however long that takes.
  const auto patient = [](settings::Options& o) { o.NetTiming.handshake = 60s; };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Lines lines;
    TestNode a("PC-A", kIdA, patient), b("PC-B", kIdB, patient);
    ASSERT_TRUE(a.node && b.node);
    // The link dialled by `by_a` (or by B) is up on both sides.
    const auto up = [&](bool by_a) {
      return Eventually([&] {
        auto ab = a.LinkTo(b), ba = b.LinkTo(a);
        return ab && ba && ab->Up() && ba->Up() && !ab->IsDone() && !ba->IsDone() && ab->Peer().Dialer() == by_a &&
               ba->Peer().Dialer() == !by_a;
      });
    };
    // The crossing dials go through these; the kept link stays on its relay.
    Relay to_b(static_cast<uint16_t>(b.node->Port()), nullptr, Relay::Start::kHeld);
    Relay to_a(static_cast<uint16_t>(a.node->Port()), nullptr, Relay::Start::kHeld);
    switch (c.dials) {
      case Dials::kCrossTogether:
      case Dials::kCrossBFirst:
      case Dials::kCrossAFirst: {
        a.DialAt(b, to_b.Addr());
        b.DialAt(a, to_a.Addr());
        // Both dials are under way: each has its connection.
        ASSERT_TRUE(Eventually([&] { return to_b.Taken() == 1 && to_a.Taken() == 1; }));
        if (c.dials == Dials::kCrossTogether) {
          to_b.Release();
          to_a.Release();
        } else {
          const bool a_first = c.dials == Dials::kCrossAFirst;
          (a_first ? to_b : to_a).Release();
          ASSERT_TRUE(up(a_first));
          (a_first ? to_a : to_b).Release();
        }
        // Settled: both dials have returned but the one whose link stays
        // (it runs that link). B's dial is the one that returns: its link
        // was turned away, or replaced.
        ASSERT_TRUE(Eventually([&] { return b.node->Dial().PeerDials() == 0; }));
        EXPECT_EQ(a.node->Dial().PeerDials(), 1);
        break;
      }
      case Dials::kBAfterALink:
      case Dials::kAAfterBLink: {
        const bool a_first = c.dials == Dials::kBAfterALink;
        (a_first ? a : b).Dial(a_first ? b : a);
        ASSERT_TRUE(up(a_first));
        (a_first ? b : a).Dial(a_first ? a : b);
        // A dial to a linked peer is not made.
        EXPECT_EQ(a.node->Dial().PeerDials() + b.node->Dial().PeerDials(), 1);
        break;
      }
    }
    ASSERT_TRUE(up(c.kept_dialled_by_a));
    auto ab = a.LinkTo(b), ba = b.LinkTo(a);
    // Input crosses on the kept link.
    proto::Msg enter;
    enter.type = proto::TEnter;
    enter.x = 5;
    enter.y = 6;
    ASSERT_TRUE(ab->Send(enter));
    EXPECT_TRUE(b.injector->WaitForCount(1, 10s));
    Barrier(b, a);
    // Nothing replaced it meanwhile, nobody lost a link, and nothing is
    // redialled.
    EXPECT_EQ(a.LinkTo(b), ab);
    EXPECT_EQ(b.LinkTo(a), ba);
    EXPECT_FALSE(ab->IsDone());
    EXPECT_FALSE(ba->IsDone());
    EXPECT_EQ(lines.Count(i18n::Tf("✖ '%s'와(과) 연결이 끊어졌습니다.", "PC-B")), 0);
    EXPECT_EQ(lines.Count(i18n::Tf("✖ '%s'와(과) 연결이 끊어졌습니다.", "PC-A")), 0);
    EXPECT_FALSE(a.node->Dial().Redialing(kIdB));
    EXPECT_FALSE(b.node->Dial().Redialing(kIdA));
  }
}

// Dials that cross while A's user works on B: whichever link A crossed on,
// control stays on B through the change of link, and nothing is reported
// as a slow link or as a lost one. The user pushes into B once and then
// only types: control that came home would stay home.
TEST(LinkTable, CrossingDialsWhileControllingKeepControl) {
  std::mt19937 rng(2026);
  std::uniform_int_distribution<int> delay(0, 30);
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    Lines lines;
    const auto slow_replace = [](settings::Options& o) { o.Timing.replaced_remove = 5s; };
    TestNode a("PC-A", kIdA, slow_replace), b("PC-B", kIdB);
    ASSERT_TRUE(a.node && b.node);
    // Saved before any link (answers false: nobody to tell yet).
    (void)a.node->SetPlace("PC-B", geom::Place{geom::Left, geom::AlignCenter});
    const int da = delay(rng), db = delay(rng);
    // A's user pushes into B as soon as a link is there, and types.
    std::atomic<bool> entered{false};
    std::jthread user([&](std::stop_token st) {
      while (!st.stop_requested()) {
        if (!entered.load()) {
          a.node->Ctrl().OnMouseMove(0, 540);
          entered.store(a.node->Ctrl().Remote());
        }
        a.node->Ctrl().OnKey(input::Key{.usage = 0x70004}, true);
        a.node->Ctrl().OnKey(input::Key{.usage = 0x70004}, false);
        std::this_thread::sleep_for(5ms);
      }
    });
    CrossDials(a, da, b, db);
    // Settled: one link, and only the dial that made it is left (it runs
    // the link).
    ASSERT_TRUE(Eventually([&] {
      auto ab = a.LinkTo(b), ba = b.LinkTo(a);
      return ab && ba && !ab->IsDone() && !ba->IsDone() && ab->Peer().Dialer() != ba->Peer().Dialer() &&
             a.node->Dial().PeerDials() + b.node->Dial().PeerDials() == 1;
    }));
    ASSERT_TRUE(Eventually([&] { return entered.load(); }));
    // Control is on B through the link that stays, not left on the one
    // that went (which would bring it home once that one is let go).
    auto ab = a.LinkTo(b);
    EXPECT_TRUE(Eventually([&] { return a.node->Ctrl().Controls(ab->Remote()); }));
    user.request_stop();
    user.join();
    Barrier(b, a);
    EXPECT_TRUE(a.node->Ctrl().Controls(ab->Remote()));
    EXPECT_EQ(lines.Count(std::string(i18n::T("◀ 이 PC로 돌아옴"))), 0);
    EXPECT_EQ(lines.Count(i18n::Tf("⚠ '%s' 연결이 지연되어 다시 연결합니다.", "PC-B")), 0);
    EXPECT_EQ(lines.Count(i18n::Tf("✖ '%s'와(과) 연결이 끊어졌습니다.", "PC-B")), 0);
    EXPECT_EQ(lines.Count(i18n::Tf("✖ '%s'와(과) 연결이 끊어졌습니다.", "PC-A")), 0);
    // Each side introduced the other once.
    EXPECT_EQ(lines.Count(i18n::Tf("✔ '%s'와(과) 연결되었습니다.", "PC-B")), 1);
    EXPECT_EQ(lines.Count(i18n::Tf("✔ '%s'와(과) 연결되었습니다.", "PC-A")), 1);
  }
}

TEST(LinkTable, ARedialByTheSameNodeReplacesItsOwnStaleLink) {
  Lines lines;
  TestNode a("PC-A", kIdA), b("PC-B", kIdB);
  ASSERT_TRUE(a.node && b.node);
  a.Dial(b);
  ASSERT_TRUE(Linked(a, b));
  auto old_ab = a.LinkTo(b), old_ba = b.LinkTo(a);
  // A dials again while the old link is still in both tables (a dial to
  // another address of the same peer, as after a network change).
  Relay relay(static_cast<uint16_t>(b.node->Port()));
  a.node->Spawn("dial", [&](std::stop_token st) { a.node->Dial().ConnectTo(st, relay.Addr(), "PC-B", false); });
  ASSERT_TRUE(Eventually([&] {
    auto ab = a.LinkTo(b), ba = b.LinkTo(a);
    return ab && ba && ab != old_ab && ba != old_ba && !ab->IsDone() && !ba->IsDone();
  }));
  EXPECT_TRUE(Eventually([&] { return old_ab->IsDone() && old_ba->IsDone(); }));
  EXPECT_TRUE(old_ab->Replaced());
  EXPECT_TRUE(old_ba->Replaced());
  // A loss line and a redial come before the link's end is counted.
  ASSERT_TRUE(Eventually([&] { return a.node->Dial().LinkEnds() >= 1 && b.node->Dial().LinkEnds() >= 1; }));
  // A replaced link ends silently and is not redialled.
  EXPECT_EQ(lines.Count(i18n::Tf("✖ '%s'와(과) 연결이 끊어졌습니다.", "PC-B")), 0);
  EXPECT_EQ(lines.Count(i18n::Tf("✖ '%s'와(과) 연결이 끊어졌습니다.", "PC-A")), 0);
  EXPECT_FALSE(a.node->Dial().Redialing(kIdB));
  EXPECT_FALSE(b.node->Dial().Redialing(kIdA));
}

// A link that comes up on A while B is already stopping is turned away on
// B, but A may have entered it: A hears B's farewell, once, and neither a
// lost link nor a redial follows.
TEST(LinkTable, ALinkMadeWhileThePeerStopsEndsWithItsFarewell) {
  Lines lines;
  TestNode a("PC-A", kIdA), b("PC-B", kIdB);
  ASSERT_TRUE(a.node && b.node);
  (void)b.node->Links().Stop(link::kByeQuit);
  a.Dial(b);
  ASSERT_TRUE(lines.WaitFor(i18n::Tf("'%s': %s", "PC-B", i18n::T(link::kByeQuit))))
      << ::testing::PrintToString(lines.All());
  ASSERT_TRUE(Eventually([&] { return a.node->Dial().LinkEnds() >= 1; }));
  EXPECT_EQ(lines.Count(i18n::Tf("✖ '%s'와(과) 연결이 끊어졌습니다.", "PC-B")), 0);
  EXPECT_FALSE(a.node->Dial().Redialing(kIdB));
}

TEST(LinkTable, RememberPeerDropsAnotherIdWithTheSameName) {
  TestNode n("PC", kIdA);
  ASSERT_TRUE(n.node);
  (void)n.cfg->Update([](config::Config& c) {
    c.peers["old"] = {"Laptop", "10.0.0.1:24850"};
    c.peers["other"] = {"Desk", "10.0.0.2:24850"};
    c.paused["old"] = true;
  });
  n.node->Settings().RememberPeer("new", "Laptop", "10.0.0.9:24850");
  n.cfg->Read([](const config::Config& c) {
    EXPECT_FALSE(c.peers.contains("old"));
    EXPECT_FALSE(c.paused.contains("old"));
    ASSERT_TRUE(c.peers.contains("new"));
    EXPECT_EQ(c.peers.at("new"), (config::Peer{"Laptop", "10.0.0.9:24850"}));
    EXPECT_TRUE(c.peers.contains("other"));
  });
}

}  // namespace
}  // namespace app
