// Start-up and stop of real nodes.
#include <gtest/gtest.h>

#include "harness.h"
#include "netx/codes.h"
#include "netx/dial.h"
#include "netx/socket.h"

namespace app {
namespace {

using namespace testing;
using namespace std::chrono_literals;

TEST(EnsureIdentity, FillsWhatIsMissingAndKeepsTheRest) {
  config::Config empty;
  EnsureIdentity(empty);
  EXPECT_EQ(empty.id.size(), 16u);
  EXPECT_EQ(empty.port, 24850);
  EXPECT_TRUE(netx::IsCode(empty.pair_code));
  EXPECT_EQ(empty.group_id.size(), 16u);
  EXPECT_EQ(empty.group_key.size(), 64u);

  config::Config half;
  half.id = "0000000000000001";
  half.port = 4000;
  half.pair_code = "12 34";            // a code in its shown form is still a code
  half.group_id = "1111111111111111";  // no key: both are made anew
  EnsureIdentity(half);
  EXPECT_EQ(half.id, "0000000000000001");
  EXPECT_EQ(half.port, 4000);
  EXPECT_EQ(half.pair_code, "12 34");
  EXPECT_NE(half.group_id, "1111111111111111");
  EXPECT_EQ(half.group_key.size(), 64u);

  config::Config bad_code;
  bad_code.pair_code = "12a";
  EnsureIdentity(bad_code);
  EXPECT_TRUE(netx::IsCode(bad_code.pair_code));
}

TEST(Start, SavesTheIdentityAndReportsTheBoundAddress) {
  TempDir dir;
  auto cfg = std::make_shared<config::Config>(dir.Path() / "kestrelpass.json");
  base::Queue<std::string> ready(1);
  std::stop_source stop;
  settings::Options o;
  o.Config = cfg;
  Fake(o).monitors = [] { return geom::Desktop{geom::Rect{0, 0, 0, 1080}, geom::Rect{0, 0, 1280, 1024}}; };
  o.DiscoveryPort = 0;
  o.WebPort = -1;
  o.ListenHost = "127.0.0.1";
  o.ListenPort = 0;
  o.Ready = &ready;
  auto n = Start(stop.get_token(), o);
  ASSERT_TRUE(n) << n.error().Text();
  auto addr = ready.TryRecv();
  ASSERT_TRUE(addr);
  EXPECT_EQ(*addr, "127.0.0.1:" + std::to_string((*n)->Port()));
  EXPECT_NE((*n)->Port(), 0);
  EXPECT_EQ((*n)->Opts().OS, "unknown");
  // The saved file holds the identity made at start.
  auto loaded = config::Load(dir.Path() / "kestrelpass.json");
  ASSERT_FALSE(loaded.error);
  EXPECT_EQ(loaded.config->id, (*n)->ID());
  EXPECT_EQ(loaded.config->port, 24850);
  // The Controller got only the monitor with an area.
  auto intro = (*n)->Self().Intro("");
  EXPECT_EQ(intro.monitors.size(), 2u);  // the Intro carries the full list
  stop.request_stop();
  EXPECT_TRUE((*n)->Wait(stop.get_token()));
  EXPECT_TRUE((*n)->Done());
}

TEST(Start, ATakenPortIsAnErrorAndStartsNothing) {
  TestNode first("PC-A", "aaaaaaaaaaaaaaaa");
  ASSERT_TRUE(first.node);
  TestNode second("PC-B", "bbbbbbbbbbbbbbbb", [&](settings::Options& o) { o.ListenPort = first.node->Port(); });
  EXPECT_FALSE(second.node);
  EXPECT_NE(second.error.find(std::to_string(first.node->Port())), std::string::npos) << second.error;
}

// A terminate signal can come while the node is still starting: the run
// ends as after any stop, not with a failure.
TEST(Start, AStopDuringStartUpEndsTheRunCleanly) {
  TempDir dir;
  std::stop_source stop;
  stop.request_stop();
  settings::Options o;
  o.Config = std::make_shared<config::Config>(dir.Path() / "kestrelpass.json");
  o.DiscoveryPort = 0;
  o.WebPort = -1;
  o.ListenHost = "127.0.0.1";
  o.ListenPort = 0;
  auto ran = app::Run(stop.get_token(), o);
  EXPECT_TRUE(ran) << ran.error().Text();
}

TEST(KeepAwakeDefault, FollowsTheSettingThenTheOneTimeRun) {
  struct Case {
    bool keep, set, one_time;
    bool want;
  } cases[] = {
      {true, true, false, true},    {false, true, true, false}, {false, false, true, true},
      {false, false, false, false}, {true, false, false, true},
  };
  for (const auto& c : cases) {
    TestNode n("PC", "aaaaaaaaaaaaaaaa", [&](settings::Options& o) {
      o.OneTime = c.one_time;
      (void)o.Config->Update([&](config::Config& s) {
        s.keep_peers_awake = c.keep;
        s.keep_awake_set = c.set;
      });
    });
    ASSERT_TRUE(n.node);
    EXPECT_EQ(n.node->Awake().On(), c.want) << c.keep << c.set << c.one_time;
  }
}

TEST(Stop, EveryPeerGetsTheFarewellAndNobodyRedials) {
  Lines lines;
  TestNode a("PC-A", "aaaaaaaaaaaaaaaa"), b("PC-B", "bbbbbbbbbbbbbbbb"), c("PC-C", "cccccccccccccccc");
  ASSERT_TRUE(a.node && b.node && c.node);
  a.Dial(b);
  c.Dial(b);
  ASSERT_TRUE(Linked(a, b) && Linked(c, b));
  // A busy queue in front of the farewell must not lose it.
  auto ba = b.LinkTo(a);
  proto::Msg move;
  move.type = proto::TMove;
  for (int i = 0; i < 500; ++i) ba->Send(move);
  auto ab = a.LinkTo(b), cb = c.LinkTo(b);

  b.Stop();
  EXPECT_TRUE(b.node->Done());
  const std::string farewell = i18n::Tf("'%s': %s", "PC-B", i18n::T(link::kByeQuit));
  EXPECT_TRUE(Eventually([&] { return lines.Count(farewell) == 2; })) << ::testing::PrintToString(lines.All());
  EXPECT_TRUE(Eventually([&] { return ab->IsDone() && cb->IsDone(); }));
  EXPECT_TRUE(ab->SaidBye());
  EXPECT_TRUE(cb->SaidBye());
  // A redial is marked by the time the link's end is counted, and a link
  // has left its table by then. B's run has ended, but its links' tasks may
  // still be finishing.
  ASSERT_TRUE(Eventually([&] {
    return a.node->Dial().LinkEnds() >= 1 && c.node->Dial().LinkEnds() >= 1 && b.node->Dial().LinkEnds() >= 2;
  }));
  EXPECT_FALSE(a.node->Dial().Redialing(b.node->ID()));
  EXPECT_FALSE(c.node->Dial().Redialing(b.node->ID()));
  EXPECT_FALSE(b.node->Dial().Redialing(a.node->ID()));
  EXPECT_TRUE(b.node->Links().Count() == 0);
}

TEST(Incoming, OtherTrafficAndSelfDialsMakeNoLink) {
  TestNode n("PC", "aaaaaaaaaaaaaaaa");
  ASSERT_TRUE(n.node);
  // A browser's request goes to the web server, which closes it for now.
  auto sock = netx::Socket::Connect("127.0.0.1", std::to_string(n.node->Port()), 2s, 15s);
  ASSERT_TRUE(sock);
  const std::string req = "GET / HTTP/1.0\r\n\r\n";
  ASSERT_EQ(sock->Send(std::span<const char>(req.data(), req.size())).status, netx::Io::kDone);
  bool ended = Eventually([&] {
    (void)sock->Wait(netx::WaitFor::kRead, std::chrono::steady_clock::now() + 50ms);
    char buf[16];
    netx::Io io = sock->Recv(std::span<char>(buf, sizeof buf));
    return io.status == netx::Io::kEnd || io.status == netx::Io::kFailed;
  });
  EXPECT_TRUE(ended);

  // A dial that presents this node's own id is closed before the welcome.
  proto::Intro self = n.node->Self().Intro("");
  netx::Auth auth;
  auth.mode = "group";
  auth.group = kGroup;
  auth.group_key = kGroupKey;
  auto dialed = netx::Dial({}, n.Addr(), auth, self, FastNet());
  EXPECT_FALSE(dialed);
  EXPECT_TRUE(n.node->Links().Count() == 0);
}

}  // namespace
}  // namespace app
