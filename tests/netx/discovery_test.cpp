// Discovery over loopback: the responder, the sweep and the records.
#include "netx/discovery.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "netx/announce.h"
#include "test_util.h"

namespace netx {
namespace {

using namespace std::chrono_literals;
// A sweep keeps what comes within its time: the replies of the tests come
// within it on a quiet machine, and within the same time stretched by the
// load, as every wait of the tests is, on a busy one.
using testing_wait::Scaled;

Announce Me(std::string name = "desk") {
  Announce a;
  a.id = "0123456789abcdef";
  a.name = std::move(name);
  a.port = 24850;
  a.version = "2.0.1";
  a.os = "linux";
  a.group = "fedcba9876543210";
  a.started = 1700000000123456789;
  return a;
}

// A responder on a free loopback port, stopped at scope end.
class Responder {
 public:
  explicit Responder(std::function<Announce()> announce, base::Clock* clock = nullptr) {
    auto sock = UdpSocket::Open(0);
    port_ = sock->Port();
    thread_ = std::jthread([s = std::move(*sock), announce, clock](std::stop_token stop) mutable {
      static_cast<void>(ServeDiscoveryOn(stop, std::move(s), announce, clock));
    });
  }
  uint16_t Port() const { return port_; }
  std::string Addr() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  uint16_t port_ = 0;
  std::jthread thread_;
};

// A plain UDP socket bound to a loopback address only (so broadcasts never
// reach it).
struct LoopbackUdp {
  int fd = -1;
  uint16_t port = 0;
  explicit LoopbackUdp(const char* ip = "127.0.0.1") {
    fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    inet_pton(AF_INET, ip, &sa.sin_addr);
    bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    port = ntohs(sa.sin_port);
    timeval tv{0, 200000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~LoopbackUdp() { close(fd); }
  void SendTo(uint16_t to, std::string_view data) const {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(to);
    inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
    sendto(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  }
  // One datagram and its sender's port, or nullopt after 200 ms.
  std::optional<std::pair<std::string, uint16_t>> Recv(int flags = 0) const {
    char buf[2048];
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    ssize_t n = recvfrom(fd, buf, sizeof buf, flags, reinterpret_cast<sockaddr*>(&sa), &len);
    if (n < 0) return std::nullopt;
    return std::pair(std::string(buf, static_cast<size_t>(n)), ntohs(sa.sin_port));
  }
  // A datagram already here, without waiting.
  std::optional<std::pair<std::string, uint16_t>> RecvNow() const { return Recv(MSG_DONTWAIT); }
  // The next datagram, waiting for it as long as a loaded machine may need.
  std::optional<std::pair<std::string, uint16_t>> RecvWaiting() const {
    std::optional<std::pair<std::string, uint16_t>> got;
    testing_wait::Eventually([&] { return (got = Recv()).has_value(); });
    return got;
  }
};

// The responder answers its datagrams in order: once a query sent after the
// others from a fresh address (its own reply budget) is answered, every
// datagram before it has been judged, and each reply to one of them is
// already waiting at its sender.
void AwaitJudged(uint16_t responder, int& next_ip) {
  LoopbackUdp marker(("127.0.0." + std::to_string(next_ip++)).c_str());
  marker.SendTo(responder, kDiscoveryQuery);
  EXPECT_TRUE(marker.RecvWaiting()) << "no answer to a fresh source";
}

TEST(Discovery, ResponderAnswersOnlyTheExactQuery) {
  Announce me = Me();
  me.app = "wrong";  // the responder writes its own product word and protocol
  me.proto = 1;
  Responder responder([me] { return me; });
  LoopbackUdp client;
  struct Case {
    std::string name;
    std::string datagram;
    bool answered;
  } cases[] = {
      {"query", "KESTRELPASS-DISCOVER/1", true},
      {"query and one byte more", "KESTRELPASS-DISCOVER/1x", false},
      {"lower case", "kestrelpass-discover/1", false},
      {"shorter", "KESTRELPASS-DISCOVER/", false},
      {"empty", "", false},
      {"big", std::string(4000, 'K'), false},
  };
  int marker_ip = 2;
  for (const Case& c : cases) {
    client.SendTo(responder.Port(), c.datagram);
    AwaitJudged(responder.Port(), marker_ip);
    auto reply = client.RecvNow();
    ASSERT_EQ(reply.has_value(), c.answered) << c.name;
    if (!reply) continue;
    auto a = ParseAnnounce(reply->first);
    ASSERT_TRUE(a) << reply->first;
    EXPECT_EQ(a->app, "kestrelpass");
    EXPECT_EQ(a->proto, 5);
    EXPECT_EQ(a->name, "desk");
    EXPECT_EQ(a->started, 1700000000123456789);
    // Keys in their fixed order.
    EXPECT_EQ(reply->first.rfind(R"({"app":"kestrelpass","id":"0123456789abcdef","name":"desk","port":24850,)", 0), 0u)
        << reply->first;
  }
}

TEST(Discovery, ReplyLimitPerSourceAndInAll) {
  const base::TimePoint t0{};
  ReplyLimit limit(t0);
  // One source: its budget, then nothing.
  for (int i = 0; i < kRepliesPerSource; ++i) EXPECT_TRUE(limit.Allow("10.0.0.1", t0)) << i;
  EXPECT_FALSE(limit.Allow("10.0.0.1", t0));
  // Many sources: the common budget bounds them together; the query refused
  // above for its source spent none of it.
  int granted = 0;
  for (int s = 2; s < 100; ++s) {
    for (int i = 0; i < kRepliesPerSource; ++i) granted += limit.Allow("10.0.0." + std::to_string(s), t0);
  }
  EXPECT_EQ(granted, kRepliesTotal - kRepliesPerSource);
  // Time refills both.
  EXPECT_FALSE(limit.Allow("10.0.0.1", t0 + 200ms));
  EXPECT_TRUE(limit.Allow("10.0.0.1", t0 + 300ms));
  EXPECT_FALSE(limit.Allow("10.0.0.1", t0 + 300ms));
  EXPECT_TRUE(limit.Allow("10.0.1.1", t0 + 300ms));
}

TEST(Discovery, ReplyLimitForgetsQuietSources) {
  const base::TimePoint t0{};
  ReplyLimit limit(t0);
  for (size_t s = 0; s < kMaxTrackedSources; ++s) {
    (void)limit.Allow("s" + std::to_string(s), t0 + std::chrono::seconds(s));  // the total refills meanwhile
  }
  EXPECT_EQ(limit.Sources(), kMaxTrackedSources);
  // A new source makes room by dropping those quiet for a second.
  const base::TimePoint later = t0 + std::chrono::seconds(kMaxTrackedSources);
  EXPECT_TRUE(limit.Allow("new", later));
  EXPECT_EQ(limit.Sources(), 1u);
}

TEST(Discovery, ResponderAnswersOneSourceAFewTimesASecond) {
  base::FakeClock clock;
  Responder responder([] { return Me(); }, &clock);
  LoopbackUdp noisy("127.0.0.2");
  int marker_ip = 3;
  // Sends `n` queries from the noisy source, then has them judged. Returns
  // the noisy replies.
  auto burst = [&](int n) {
    for (int i = 0; i < n; ++i) noisy.SendTo(responder.Port(), kDiscoveryQuery);
    AwaitJudged(responder.Port(), marker_ip);
    int replies = 0;
    while (noisy.RecvNow()) ++replies;
    return replies;
  };
  EXPECT_EQ(burst(50), kRepliesPerSource);
  EXPECT_EQ(burst(50), 0);
  clock.Advance(1s);
  EXPECT_EQ(burst(50), kRepliesPerSource);
}

TEST(Discovery, SweepListsABoundedNumberOfPeers) {
  LoopbackUdp fake;
  std::jthread serve([&](std::stop_token stop) {
    int next = 0;
    while (!stop.stop_requested()) {
      auto q = fake.Recv();
      if (!q || q->first != kDiscoveryQuery) continue;
      // Each query gets 200 replies under new ids.
      for (int i = 0; i < 200; ++i, ++next) {
        fake.SendTo(q->second, R"({"app":"kestrelpass","id":"f)" + std::to_string(next) +
                                   R"(","name":"F","port":1000,"proto":5})");
      }
    }
  });
  auto found = Discover({}, 9, Scaled(600ms), {"127.0.0.1:" + std::to_string(fake.port)});
  serve.request_stop();
  serve.join();
  EXPECT_GT(found.size(), 0u);
  EXPECT_LE(found.size(), kMaxSweepPeers);
}

TEST(Discovery, SweepFindsTheResponderOnce) {
  Responder responder([] { return Me(); });
  auto found =
      Discover({}, responder.Port(), Scaled(400ms), {responder.Addr(), responder.Addr(), "no-such-host.invalid:1"});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].id, "0123456789abcdef");
  EXPECT_EQ(found[0].name, "desk");
  // The first reply may come from any local address (the broadcast reaches
  // the responder too); the port is the announced one.
  EXPECT_TRUE(found[0].addr.ends_with(":24850")) << found[0].addr;
  EXPECT_EQ(found[0].version, "2.0.1");
  EXPECT_EQ(found[0].proto, 5);
  EXPECT_EQ(found[0].os, "linux");
  EXPECT_EQ(found[0].group, "fedcba9876543210");
  EXPECT_EQ(found[0].started, 1700000000123456789);
}

// A scripted responder: answers each query with the given datagrams.
TEST(Discovery, SweepDropsBadRepliesAndKeysByIdOrName) {
  LoopbackUdp fake;
  std::atomic<int> queries{0};
  std::jthread serve([&](std::stop_token stop) {
    while (!stop.stop_requested()) {
      auto q = fake.Recv();
      if (!q || q->first != kDiscoveryQuery) continue;
      ++queries;
      for (const char* reply : {
               R"({"app":"kestrelpass","id":"a1","name":"A","port":1000,"proto":5})",
               R"({"app":"kestrelpass","id":"a1","name":"A again","port":1001})",
               R"({"app":"kestrelpass","id":"z0","name":"zero port","port":0})",
               R"({"app":"kestrelpass","id":"n0","name":"negative","port":-3})",
               R"({"app":"other","id":"o1","name":"O","port":1000})",
               R"({"app":"kestrelpass","id":"t1","name":"T","port":"1000"})",
               R"({"app":"kestrelpass","id":"f1","name":"F","port":1000.5})",
               R"(not json)",
               R"({"app":"kestrelpass","name":"nameless","port":1002,"extra":[1,2]})",
               R"({"app":"kestrelpass","id":"","name":"nameless","port":1003})",
               R"({"app":"kestrelpass","id":"b2","name":"B","port":1004,"started":null})",
           }) {
        fake.SendTo(q->second, reply);
      }
    }
  });
  // A wide window: on a loaded machine the scripted replies come late.
  auto found = Discover({}, 9, Scaled(3000ms), {"127.0.0.1:" + std::to_string(fake.port)});
  serve.request_stop();
  serve.join();
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].id, "a1");
  EXPECT_EQ(found[0].addr, "127.0.0.1:1000");
  EXPECT_EQ(found[1].id, "");
  EXPECT_EQ(found[1].name, "nameless");
  EXPECT_EQ(found[1].addr, "127.0.0.1:1002");
  EXPECT_EQ(found[2].id, "b2");
  // The query goes out twice: at the start and after a third of the time.
  EXPECT_EQ(queries.load(), 2);
}

TEST(Discovery, SweepEndsOnStop) {
  std::stop_source stop;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(50ms);  // the sweep waits first
    stop.request_stop();
  });
  auto start = std::chrono::steady_clock::now();
  auto found = Discover(stop.get_token(), 9, 60s, {});
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

TEST(Discovery, LongNamesAreCutToFitTheReply) {
  std::string korean;
  for (int i = 0; i < 600; ++i) korean += "가";  // 1800 bytes
  std::string controls(900, '\x01');             // six bytes each once escaped
  std::string invalid(700, '\xff');              // three bytes each once replaced
  for (const std::string& name : {korean, controls, invalid, std::string("short")}) {
    Responder responder([name] { return Me(name); });
    auto found = Discover({}, responder.Port(), Scaled(300ms), {responder.Addr()});
    ASSERT_EQ(found.size(), 1u) << "a long name must not make the reply vanish";
    if (name == "short") {
      EXPECT_EQ(found[0].name, "short");
    } else {
      EXPECT_FALSE(found[0].name.empty());
      EXPECT_LE(MarshalAnnounce(Me(found[0].name)).size(), kMaxAnnounce + 16);
    }
    if (name == korean) {
      EXPECT_EQ(korean.rfind(found[0].name, 0), 0u) << "cut at a character boundary";
      EXPECT_EQ(found[0].name.size() % 3, 0u);
    }
  }
  Announce big = Me(korean);
  big.app = "kestrelpass";
  big.proto = 5;
  std::string text = MarshalAnnounceCapped(big);
  EXPECT_LE(text.size(), kMaxAnnounce);
  EXPECT_GT(text.size(), kMaxAnnounce - 4) << "cut no more than needed";
}

TEST(Discovery, BroadcastTargets) {
  Interface eth{
      "eth0", true, true, false, {{{192, 168, 1, 20}, Ip4{255, 255, 255, 0}}, {{10, 1, 2, 3}, Ip4{255, 0, 0, 0}}}};
  Interface no_mask{"tun0", true, true, false, {{{10, 9, 9, 9}, std::nullopt}}};
  Interface down{"eth1", false, true, false, {{{172, 16, 0, 1}, Ip4{255, 255, 0, 0}}}};
  Interface ptp{"ppp0", true, false, false, {{{100, 64, 0, 1}, Ip4{255, 255, 255, 255}}}};
  Interface lo{"lo", true, false, true, {{{127, 0, 0, 1}, Ip4{255, 0, 0, 0}}}};
  Interface twin{"eth2", true, true, false, {{{192, 168, 1, 30}, Ip4{255, 255, 255, 0}}}};
  std::vector<Interface> all{eth, no_mask, down, ptp, lo, twin};
  std::vector<std::string> got;
  for (const Udp4Addr& a : broadcastTargetsOf(&all, 24851)) got.push_back(a.String());
  EXPECT_EQ(got, (std::vector<std::string>{"255.255.255.255:24851", "192.168.1.255:24851", "10.255.255.255:24851",
                                           "192.168.1.255:24851"}));
  auto only_limited = broadcastTargetsOf(nullptr, 7);
  ASSERT_EQ(only_limited.size(), 1u);
  EXPECT_EQ(only_limited[0].String(), "255.255.255.255:7");
}

TEST(Discovery, LocalAddresses) {
  std::vector<Interface> all{
      {"lo", true, false, true, {{{127, 0, 0, 1}, Ip4{255, 0, 0, 0}}}},
      {"eth0", true, true, false, {{{169, 254, 3, 4}, Ip4{255, 255, 0, 0}}, {{192, 168, 1, 20}, std::nullopt}}},
      {"wlan0", false, true, false, {{{10, 0, 0, 2}, Ip4{255, 0, 0, 0}}}},
      {"tun0", true, false, false, {{{10, 8, 0, 1}, Ip4{255, 255, 255, 0}}}},
  };
  EXPECT_EQ(LocalIPv4sOf(all), (std::vector<std::string>{"192.168.1.20  (eth0)", "10.8.0.1  (tun0)"}));
  std::string primary = PrimaryIPv4();
  EXPECT_EQ(std::count(primary.begin(), primary.end(), '.'), 3) << primary;
}

TEST(Discovery, AnnounceRecord) {
  EXPECT_EQ(kDiscoveryQuery, "KESTRELPASS-DISCOVER/1");
  EXPECT_EQ(DiscoveryPort, 24851);
  Announce a = Me();
  a.app = "kestrelpass";
  a.proto = 5;
  // Every key, in the fixed order, none left out even when empty.
  EXPECT_EQ(MarshalAnnounce(a),
            R"({"app":"kestrelpass","id":"0123456789abcdef","name":"desk","port":24850,"version":"2.0.1","proto":5,)"
            R"("os":"linux","group":"fedcba9876543210","started":1700000000123456789})");
  EXPECT_EQ(MarshalAnnounce(Announce{}),
            R"({"app":"","id":"","name":"","port":0,"version":"","proto":0,"os":"","group":"","started":0})");
  auto back = ParseAnnounce(MarshalAnnounce(a));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, a);
  EXPECT_FALSE(ParseAnnounce("[]"));
  EXPECT_FALSE(ParseAnnounce(R"({"port":99999999999})"));
  EXPECT_FALSE(ParseAnnounce(R"({"started":1e3})"));
  EXPECT_TRUE(ParseAnnounce(R"({"unknown":{"deep":[1]}})"));
}

}  // namespace
}  // namespace netx
