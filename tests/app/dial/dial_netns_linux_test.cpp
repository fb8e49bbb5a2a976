// Discovery and the saved-peers loop between two nodes in two network
// namespaces joined by a veth pair, with real UDP broadcast. Needs root and
// the ip tool; skipped cleanly otherwise. The namespaces are always removed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "app/harness.h"
#include "app/netns_node_linux.h"
#include "fakes/netns_linux.h"

namespace app::testing {
namespace {

bool Run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

class Namespaces {
 public:
  Namespaces() {
    const std::string id = std::to_string(getpid());
    a_ = "kpap" + id + "a";
    b_ = "kpap" + id + "b";
  }
  ~Namespaces() {
    Run("ip netns del " + a_);
    Run("ip netns del " + b_);
  }
  // "" when made, else why not.
  std::string Setup() {
    const std::string va = "kpw" + std::to_string(getpid()) + "a", vb = "kpw" + std::to_string(getpid()) + "b";
    return testing_netns::RunAll(
        {"ip netns add " + a_, "ip netns add " + b_, "ip link add " + va + " type veth peer name " + vb,
         "ip link set " + va + " netns " + a_, "ip link set " + vb + " netns " + b_,
         "ip -n " + a_ + " addr add 10.214.7.1/24 dev " + va, "ip -n " + b_ + " addr add 10.214.7.2/24 dev " + vb,
         "ip -n " + a_ + " link set " + va + " up", "ip -n " + b_ + " link set " + vb + " up",
         "ip -n " + a_ + " link set lo up", "ip -n " + b_ + " link set lo up"});
  }
  const std::string& A() const { return a_; }
  const std::string& B() const { return b_; }

 private:
  std::string a_, b_;
};

bool Usable() { return geteuid() == 0 && Run("ip -V"); }

// Starts a node on a thread that entered the namespace: every socket and
// task of the node is made from there, so the whole node lives in it.
std::unique_ptr<TestNode> NodeIn(const std::string& ns, std::string name, std::string id,
                                 std::function<void(settings::Options&)> tweak) {
  return NodeInNamespace(ns, std::move(name), std::move(id), [&](settings::Options& o) {
    o.ListenHost = "";
    o.ListenPort = 24850;
    o.Timing.discover_every = 300ms;
    o.Timing.saved_first = 100ms;
    o.Timing.saved_every = 300ms;
    tweak(o);
  });
}

TEST(NetnsNodes, DiscoveryLinksNodesOfOneGroup) {
  if (!Usable()) GTEST_SKIP() << "needs root and the ip tool to make network namespaces";
  Namespaces ns;
  if (const std::string why = ns.Setup(); !why.empty()) GTEST_SKIP() << "could not make network namespaces: " << why;
  auto discovery = [](settings::Options& o) { o.DiscoveryPort = 24851; };
  auto a = NodeIn(ns.A(), "left", "a000000000000000", discovery);
  auto b = NodeIn(ns.B(), "right", "b000000000000000", discovery);
  ASSERT_TRUE(a && a->node) << (a ? a->error : "no node");
  ASSERT_TRUE(b && b->node) << (b ? b->error : "no node");
  ASSERT_TRUE(Linked(*a, *b));
  // B may have dialled first: A's own sweep reports B a moment later.
  EXPECT_TRUE(Eventually([&] { return a->node->Dial().Seen().Find(b->node->ID()).has_value(); }));
  config::Peer saved;
  ASSERT_TRUE(Eventually([&] {
    bool has = false;
    b->cfg->Read([&](const config::Config& c) {
      has = c.peers.contains(a->node->ID());
      if (has) saved = c.peers.at(a->node->ID());
    });
    return has;
  }));
  EXPECT_EQ(saved.addr, "10.214.7.1:24850");
  a->Stop();
  b->Stop();
}

TEST(NetnsNodes, SavedPeersLoopRedialsWithoutDiscovery) {
  if (!Usable()) GTEST_SKIP() << "needs root and the ip tool to make network namespaces";
  Namespaces ns;
  if (const std::string why = ns.Setup(); !why.empty()) GTEST_SKIP() << "could not make network namespaces: " << why;
  // B's saved-peers rounds run on a fake clock: the test moves it to the
  // next round and waits for that round instead of sleeping through it.
  base::FakeClock bclock;
  auto a = NodeIn(ns.A(), "left", "a000000000000000", [](settings::Options&) {});
  auto b = NodeIn(ns.B(), "right", "b000000000000000", [&](settings::Options& o) {
    o.Clock = &bclock;
    (void)o.Config->Update([](config::Config& c) {
      c.peers["a000000000000000"] = config::Peer{"left", "10.214.7.1:24850"};
    });
  });
  ASSERT_TRUE(a && a->node && b && b->node);
  dial::Dialler& bd = b->node->Dial();
  // Moves B's clock until one more round has run (and started its dials).
  // A step taken before the rounds sleep is lost, so steps repeat.
  const auto next_round = [&] {
    const uint64_t before = bd.SavedRounds();
    return Eventually([&] {
      if (bd.SavedRounds() > before) return true;
      bclock.Advance(300ms);
      return false;
    });
  };
  ASSERT_TRUE(next_round());
  ASSERT_TRUE(Linked(*a, *b));
  // A paused saved peer is left alone by the loop.
  b->node->Pair().Disconnect(a->node->ID());
  ASSERT_TRUE(Eventually([&] { return !a->node->Links().Has(b->node->ID()); }));
  ASSERT_TRUE(Eventually([&] { return !b->node->Links().Has(a->node->ID()); }));
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(next_round()) << round;
    ASSERT_TRUE(Eventually([&] { return bd.PeerDials() == 0; })) << round;
  }
  EXPECT_FALSE(b->node->Links().Has(a->node->ID()));
  a->Stop();
  b->Stop();
}

}  // namespace
}  // namespace app::testing
