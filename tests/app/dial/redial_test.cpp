// Reconnecting a lost link.
#include <gtest/gtest.h>

#include "app/harness.h"

namespace app {
namespace {

using namespace testing;
using namespace std::chrono_literals;

TEST(Redial, ALostLinkIsRedialledByTheNodeWhoseIdSortsFirst) {
  Lines lines;
  // B dialled first, so the new link's dialler shows who redialled. The
  // saved-peers loop, which could link them first on a loaded machine, waits
  // past the test.
  const auto no_saved_round = [](settings::Options& o) { o.Timing.saved_first = 1h; };
  TestNode a("PC-A", kIdA, no_saved_round), b("PC-B", kIdB, no_saved_round);
  ASSERT_TRUE(a.node && b.node);
  b.Dial(a);
  ASSERT_TRUE(Linked(a, b));
  auto old_ab = a.LinkTo(b);
  ASSERT_FALSE(old_ab->Peer().Dialer());

  // The connection dies without a farewell.
  old_ab->Conn().Close();
  EXPECT_TRUE(lines.WaitFor(i18n::Tf("✖ '%s'와(과) 연결이 끊어졌습니다.", "PC-B")));
  ASSERT_TRUE(Eventually([&] {
    auto ab = a.LinkTo(b), ba = b.LinkTo(a);
    return ab && ba && ab != old_ab && !ab->IsDone() && !ba->IsDone();
  }));
  EXPECT_TRUE(a.LinkTo(b)->Peer().Dialer());   // A redialled after its short wait
  EXPECT_FALSE(b.LinkTo(a)->Peer().Dialer());  // B's longer wait found A linked again
  EXPECT_TRUE(Eventually([&] { return !a.node->Dial().Redialing(kIdB) && !b.node->Dial().Redialing(kIdA); }));
}

// A farewell with a reason is said once, as that reason: the link is not
// reported as lost as well. One without a reason is.
TEST(Redial, AFarewellEndsTheLinkWithoutRedial) {
  struct Case {
    std::string reason;
    std::string shown;  // the one line A prints about the end
    bool paused;
  } cases[] = {
      {"", i18n::Tf("✖ '%s'와(과) 연결이 끊어졌습니다.", "PC-B"), false},
      {std::string(link::kByeQuit), i18n::Tf("'%s': %s", "PC-B", i18n::T(link::kByeQuit)), false},
      {"bad\x1b[31m\nreason", i18n::Tf("'%s': %s", "PC-B", "bad[31mreason"), false},
      {std::string(link::kByePause), i18n::Tf("'%s'와(과) 연결을 끊었습니다.", "PC-B"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    Lines lines;
    // The saved-peers loop dials B again by design once its first wait is
    // over, which a loaded machine reaches within one case; only the redial
    // after the farewell is looked at here.
    const auto no_saved_round = [](settings::Options& o) { o.Timing.saved_first = 1h; };
    TestNode a("PC-A", kIdA, no_saved_round), b("PC-B", kIdB, no_saved_round);
    ASSERT_TRUE(a.node && b.node);
    a.Dial(b);
    ASSERT_TRUE(Linked(a, b));
    auto ab = a.LinkTo(b), ba = b.LinkTo(a);
    ASSERT_TRUE(lines.WaitFor(i18n::Tf("✔ '%s'와(과) 연결되었습니다.", "PC-B")));
    const size_t linked = lines.All().size();
    if (c.paused) ba->MarkPaused();  // B's user disconnected A
    b.node->Links().CloseWithFarewell(ba, c.reason, 5s);
    EXPECT_TRUE(Eventually([&] { return ab->IsDone() && ba->IsDone(); }));
    EXPECT_TRUE(lines.WaitFor(c.shown)) << ::testing::PrintToString(lines.All());
    EXPECT_EQ(a.node->Settings().Paused(kIdB), c.paused);
    // A redial is marked by the time the link's end is counted, which comes
    // after every line about the end.
    ASSERT_TRUE(Eventually([&] { return a.node->Dial().LinkEnds() >= 1 && b.node->Dial().LinkEnds() >= 1; }));
    int about_the_end = 0;
    const auto all = lines.All();
    for (size_t i = linked; i < all.size(); ++i) about_the_end += all[i].find("PC-B") != std::string::npos;
    EXPECT_EQ(about_the_end, 1) << ::testing::PrintToString(lines.All());
    EXPECT_FALSE(a.node->Dial().Redialing(kIdB));
    EXPECT_FALSE(b.node->Dial().Redialing(kIdA));
    EXPECT_FALSE(a.node->Links().Has(kIdB));
    if (c.paused) {
      // A paused peer's automatic dial is turned away with "pause".
      b.Dial(a);
      ASSERT_TRUE(Eventually([&] { return b.node->Dial().PeerDials() == 0 || a.node->Links().Has(kIdB); }));
      EXPECT_FALSE(a.node->Links().Has(kIdB));
    }
  }
}

TEST(Redial, AlternatesTheSavedAddressAndTheLinkAddress) {
  // Only one of the two addresses reaches the peer; the other one's
  // connections close at once. Either way the redial finds the peer.
  for (bool saved_works : {true, false}) {
    SCOPED_TRACE(saved_works);
    Relay dead(1);
    TestNode a("PC-A", kIdA, [](settings::Options& o) {
      o.Timing.redial_first = 50ms;
      o.Timing.redial_max = 50ms;
      o.Timing.redial_for = 5s;
    });
    TestNode b("PC-B", kIdB);
    ASSERT_TRUE(a.node && b.node);
    const std::string saved = saved_works ? b.Addr() : dead.Addr();
    const std::string link = saved_works ? dead.Addr() : b.Addr();
    (void)a.cfg->Update([&](config::Config& c) { c.peers[kIdB] = {"PC-B", saved}; });
    a.node->Spawn("redial", [&](std::stop_token st) { a.node->Dial().Redial(st, kIdB, "PC-B", link, false); });
    ASSERT_TRUE(Linked(a, b));
    EXPECT_TRUE(a.LinkTo(b)->Peer().Dialer());
  }
}

}  // namespace
}  // namespace app
