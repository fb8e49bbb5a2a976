// Pairing one computer with two others by their codes, one after the other:
// the computer joins the second one's group and keeps the first one's for
// the computer saved with it, so that all three link again by themselves
// after any of them starts anew. Real nodes over loopback.
#include <gtest/gtest.h>

#include "app/harness.h"

namespace app::testing {
namespace {

constexpr const char* kGroupB = "b1b1b1b1b1b1b1b1";
constexpr const char* kGroupC = "c1c1c1c1c1c1c1c1";

// Saved-peer rounds a few times a second, so that a node that starts anew
// dials its saved peers soon.
auto QuickRounds() {
  return [](settings::Options& o) {
    o.Timing.saved_first = 100ms;
    o.Timing.saved_every = 300ms;
  };
}

TEST(PairGroups, SecondCodePairingKeepsTheFirstAndAllRelinkAfterEachRestart) {
  TestNode a("a", "a100000000000000", QuickRounds());
  TestNode b("b", "b100000000000000", QuickRounds());
  TestNode c("c", "c100000000000000", QuickRounds());
  for (auto* n : {&a, &b, &c}) ASSERT_TRUE(n->node) << n->error;
  OwnGroup(a, "a1a1a1a1a1a1a1a1", "1111");
  OwnGroup(b, kGroupB, "2222");
  OwnGroup(c, kGroupC, "3333");
  // A sees both, as its page lists them, and its user types B's code and
  // then C's.
  a.node->Dial().Seen().Remember(FoundOf(b));
  a.node->Dial().Seen().Remember(FoundOf(c));
  ASSERT_TRUE(a.node->Pair().ConnectWithCode({}, "2222", b.node->ID()));
  ASSERT_TRUE(Linked(a, b));
  ASSERT_TRUE(a.node->Pair().ConnectWithCode({}, "3333", c.node->ID()));
  ASSERT_TRUE(Linked(a, c));
  EXPECT_EQ(a.node->Settings().Group(), kGroupC);

  // What A's file keeps of the first pairing.
  a.cfg->Read([&](const config::Config& cf) {
    ASSERT_TRUE(cf.groups.contains(kGroupB));
    EXPECT_EQ(cf.groups.at(kGroupB), std::string(64, 'b'));
    EXPECT_FALSE(cf.groups.contains(kGroupC));
    ASSERT_TRUE(cf.peer_groups.contains(b.node->ID()));
    EXPECT_EQ(cf.peer_groups.at(b.node->ID()), kGroupB);
    // C is in the current group and needs no entry.
    EXPECT_FALSE(cf.peer_groups.contains(c.node->ID()));
  });

  // A new name hands every link over to a new one: both come back.
  ASSERT_TRUE(a.node->Pair().SetName("a-renamed"));
  EXPECT_TRUE(Eventually([&] {
    const auto l = b.LinkTo(a);
    return l && l->Peer().Name() == "a-renamed";
  }));
  EXPECT_TRUE(Linked(a, b));
  EXPECT_TRUE(Linked(a, c));

  // Each computer starts anew in turn; the links come back by themselves.
  for (TestNode* n : {&a, &b, &c}) {
    SCOPED_TRACE("restart of " + n->Name());
    n->Restart();
    ASSERT_TRUE(n->node) << n->error;
    EXPECT_TRUE(Linked(a, b));
    EXPECT_TRUE(Linked(a, c));
  }
  // And after all three at once.
  for (TestNode* n : {&a, &b, &c}) n->Stop();
  for (TestNode* n : {&a, &b, &c}) {
    n->Restart();
    ASSERT_TRUE(n->node) << n->error;
  }
  EXPECT_TRUE(Linked(a, b));
  EXPECT_TRUE(Linked(a, c));
}

// The settings rules of the kept groups, step by step on one computer.
TEST(PairGroups, KeptGroupsFollowTheSavedPeers) {
  TempDir dir;
  auto cfg = std::make_shared<config::Config>(dir.Path() / "kestrelpass.json");
  // A file of an earlier build: saved peers, no group entries.
  (void)cfg->Update([](config::Config& c) {
    c.id = "self000000000000";
    c.group_id = "g1g1g1g1g1g1g1g1";
    c.group_key = std::string(64, '1');
    c.peers = {{"p1", {"one", "10.0.0.1:24850"}}, {"p2", {"two", "10.0.0.2:24850"}}};
  });
  settings::NodeSettings s(cfg, "self000000000000", false);
  auto adopt = [&](const char* group, char key) {
    proto::Intro w;
    w.group = group;
    w.group_key = std::string(64, key);
    s.AdoptGroup(w);
  };
  struct Want {
    std::string current;
    std::map<std::string, std::string> groups;
    std::map<std::string, std::string> peer_groups;
  };
  auto check = [&](const char* what, const Want& want) {
    cfg->Read([&](const config::Config& c) {
      EXPECT_EQ(c.group_id, want.current) << what;
      EXPECT_EQ(c.groups, want.groups) << what;
      EXPECT_EQ(c.peer_groups, want.peer_groups) << what;
    });
  };
  const std::string k1(64, '1'), k2(64, '2'), k3(64, '3');

  // Pairing with p3 by its code: p1 and p2 stay in g1, whose key is kept.
  adopt("g2g2g2g2g2g2g2g2", '2');
  s.RememberPeer("p3", "three", "10.0.0.3:24850", "g2g2g2g2g2g2g2g2");
  check("after the second pairing",
        {"g2g2g2g2g2g2g2g2", {{"g1g1g1g1g1g1g1g1", k1}}, {{"p1", "g1g1g1g1g1g1g1g1"}, {"p2", "g1g1g1g1g1g1g1g1"}}});
  EXPECT_TRUE(s.KnowsGroup("g1g1g1g1g1g1g1g1"));
  EXPECT_TRUE(s.KnowsGroup("g2g2g2g2g2g2g2g2"));
  EXPECT_FALSE(s.KnowsGroup("g3g3g3g3g3g3g3g3"));
  EXPECT_EQ(s.KeptGroupKey("g1g1g1g1g1g1g1g1"), k1);
  EXPECT_EQ(s.KeptGroupKey("g2g2g2g2g2g2g2g2"), "");  // the current group is no kept one

  // The proof each dial offers.
  struct Case {
    const char* what;
    std::string peer, announced, want_group, want_key;
  };
  const Case cases[] = {
      {"saved in the kept group", "p1", "", "g1g1g1g1g1g1g1g1", k1},
      {"saved in the current group", "p3", "", "g2g2g2g2g2g2g2g2", k2},
      {"announces the kept group", "", "g1g1g1g1g1g1g1g1", "g1g1g1g1g1g1g1g1", k1},
      {"announces a group not known here, saved in the kept one", "p2", "g9g9g9g9g9g9g9g9", "g1g1g1g1g1g1g1g1", k1},
      {"unknown computer", "", "", "g2g2g2g2g2g2g2g2", k2},
  };
  for (const Case& c : cases) {
    const netx::Auth auth = s.GroupAuthFor(c.peer, c.announced);
    EXPECT_EQ(auth.mode, "group") << c.what;
    EXPECT_EQ(auth.group, c.want_group) << c.what;
    EXPECT_EQ(auth.group_key, c.want_key) << c.what;
  }

  // A third pairing: g2 is kept for p3 as well.
  adopt("g3g3g3g3g3g3g3g3", '3');
  check("after the third pairing",
        {"g3g3g3g3g3g3g3g3",
         {{"g1g1g1g1g1g1g1g1", k1}, {"g2g2g2g2g2g2g2g2", k2}},
         {{"p1", "g1g1g1g1g1g1g1g1"}, {"p2", "g1g1g1g1g1g1g1g1"}, {"p3", "g2g2g2g2g2g2g2g2"}}});
  // p3 links in the current group now (it paired with a computer of g3):
  // g2 serves nobody and is let go.
  s.RememberPeer("p3", "three", "10.0.0.3:24850", "g3g3g3g3g3g3g3g3");
  check("p3 moved",
        {"g3g3g3g3g3g3g3g3", {{"g1g1g1g1g1g1g1g1", k1}}, {{"p1", "g1g1g1g1g1g1g1g1"}, {"p2", "g1g1g1g1g1g1g1g1"}}});
  // Back to g1 by a pairing: it is current again, not kept.
  adopt("g1g1g1g1g1g1g1g1", '1');
  check("back in the first group", {"g1g1g1g1g1g1g1g1", {{"g3g3g3g3g3g3g3g3", k3}}, {{"p3", "g3g3g3g3g3g3g3g3"}}});

  // The file holds the same, and reads back.
  config::Loaded back = config::Load(cfg->Path());
  ASSERT_FALSE(back.error) << back.error->Text();
  EXPECT_EQ(back.config->groups, (std::map<std::string, std::string>{{"g3g3g3g3g3g3g3g3", k3}}));
  EXPECT_EQ(back.config->peer_groups, (std::map<std::string, std::string>{{"p3", "g3g3g3g3g3g3g3g3"}}));
}

}  // namespace
}  // namespace app::testing
