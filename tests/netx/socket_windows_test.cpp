// The Winsock back end of the sockets, over loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "loopback_pair.h"
#include "netx/netx_errors.h"
#include "netx/socket.h"
#include "netx/udp.h"

namespace netx {
namespace {

using namespace std::chrono_literals;

using testing::ConnectedPair;
using testing::LoopbackPair;

// Reads until `n` bytes came or the socket ended or failed.
std::string ReadN(Socket& s, size_t n) {
  std::string got;
  char buf[4096];
  while (got.size() < n) {
    auto w = s.Wait(WaitFor::kRead, std::chrono::steady_clock::now() + 10s);
    if (!w || *w != Waited::kReady) break;
    Io io = s.Recv(buf);
    if (io.status == Io::kAgain) continue;
    if (io.status != Io::kDone) break;
    got.append(buf, io.n);
  }
  return got;
}

TEST(WinSocket, BytesBothWaysPeekAndAddresses) {
  LoopbackPair p = ConnectedPair();
  p.client.Tune(256 * 1024);
  std::string big(200'000, 'x');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  std::thread writer([&] {
    std::string_view rest = big;
    while (!rest.empty()) {
      Io io = p.client.Send(rest);
      if (io.status == Io::kDone) {
        rest.remove_prefix(io.n);
      } else if (io.status == Io::kAgain) {
        static_cast<void>(p.client.Wait(WaitFor::kWrite, std::nullopt));
      } else {
        ADD_FAILURE() << "send failed: " << io.err;
        return;
      }
    }
  });
  char first = 0;
  ASSERT_EQ(*p.server.Wait(WaitFor::kRead, std::chrono::steady_clock::now() + 10s), Waited::kReady);
  Io peek = p.server.Peek(std::span(&first, 1));
  ASSERT_EQ(peek.status, Io::kDone);
  EXPECT_EQ(first, 'a');
  EXPECT_EQ(ReadN(p.server, big.size()), big);  // the peeked byte is read again
  writer.join();

  EXPECT_EQ(p.server.RemoteAddr().rfind("127.0.0.1:", 0), 0u) << p.server.RemoteAddr();
  EXPECT_EQ(p.client.RemoteAddr(), "127.0.0.1:" + std::to_string(p.listener.Port()));
}

TEST(WinSocket, WaitEndsByDeadlineStopOrShutdown) {
  LoopbackPair p = ConnectedPair();
  auto timed = p.server.Wait(WaitFor::kRead, std::chrono::steady_clock::now() + 30ms);
  ASSERT_TRUE(timed);
  EXPECT_EQ(*timed, Waited::kTimeout);

  std::stop_source stop;
  std::thread stopper([&] { stop.request_stop(); });
  auto stopped = p.server.Wait(WaitFor::kRead, std::nullopt, stop.get_token());
  stopper.join();
  ASSERT_TRUE(stopped);
  EXPECT_EQ(*stopped, Waited::kStopped);

  // A shutdown from another thread wakes a waiter without a deadline, and
  // the next read reports the end.
  std::thread closer([&] { p.server.Shutdown(); });
  auto woken = p.server.Wait(WaitFor::kRead, std::nullopt);
  closer.join();
  ASSERT_TRUE(woken);
  EXPECT_EQ(*woken, Waited::kReady);
  char buf[16];
  Io io = p.server.Recv(buf);
  EXPECT_NE(io.status, Io::kDone);
  EXPECT_NE(io.status, Io::kAgain);
}

TEST(WinSocket, PeerCloseReadsAsEnd) {
  LoopbackPair p = ConnectedPair();
  p.client.Close();
  EXPECT_EQ(ReadN(p.server, 1), "");
  char buf[4];
  EXPECT_EQ(p.server.Recv(buf).status, Io::kEnd);
}

TEST(WinSocket, AcceptIsCancelledByStop) {
  auto l = Listener::Listen("127.0.0.1", 0);
  ASSERT_TRUE(l);
  std::stop_source stop;
  std::thread stopper([&] { stop.request_stop(); });
  auto got = l->Accept(stop.get_token(), 30s);
  stopper.join();
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(kErrCancelled)) << got.error().Text();
}

TEST(WinSocket, ConnectFailuresAreErrors) {
  // A port that was just free: the refusal comes back as an error, in time.
  uint16_t port = 0;
  {
    auto l = Listener::Listen("127.0.0.1", 0);
    ASSERT_TRUE(l);
    port = l->Port();
  }
  auto refused = Socket::Connect("127.0.0.1", std::to_string(port), 10s, 30s);
  EXPECT_FALSE(refused);
  auto bad = Listener::Listen("not an address", 0);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "listen: bad address not an address");
}

TEST(WinSocket, ListenersDoNotShareAPort) {
  auto a = Listener::Listen("127.0.0.1", 0);
  ASSERT_TRUE(a);
  auto b = Listener::Listen("127.0.0.1", a->Port());
  EXPECT_FALSE(b);
}

TEST(WinUdp, DatagramsAndSenders) {
  auto a = UdpSocket::Open(0);
  auto b = UdpSocket::Open(0);
  ASSERT_TRUE(a && b);
  ASSERT_NE(a->Port(), 0);
  Udp4Addr to{{127, 0, 0, 1}, b->Port()};
  ASSERT_TRUE(a->SendTo(std::string_view("hello"), to));
  char buf[64];
  Udp4Addr from;
  auto got = b->RecvFrom(buf, &from, std::chrono::steady_clock::now() + 10s);
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(std::string(buf, **got), "hello");
  EXPECT_EQ(from, (Udp4Addr{{127, 0, 0, 1}, a->Port()}));

  // Nothing to read: the deadline ends the wait without an error.
  auto none = b->RecvFrom(buf, &from, std::chrono::steady_clock::now() + 30ms);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

TEST(WinUdp, SendToANonListenerDoesNotBreakTheNextReceive) {
  auto a = UdpSocket::Open(0);
  auto c = UdpSocket::Open(0);
  ASSERT_TRUE(a && c);
  uint16_t gone = 0;
  {
    auto g = UdpSocket::Open(0);
    ASSERT_TRUE(g);
    gone = g->Port();
  }
  ASSERT_TRUE(a->SendTo(std::string_view("lost"), Udp4Addr{{127, 0, 0, 1}, gone}));
  ASSERT_TRUE(c->SendTo(std::string_view("next"), Udp4Addr{{127, 0, 0, 1}, a->Port()}));
  char buf[64];
  auto got = a->RecvFrom(buf, nullptr, std::chrono::steady_clock::now() + 10s);
  ASSERT_TRUE(got) << got.error().Text();
  ASSERT_TRUE(*got);
  EXPECT_EQ(std::string(buf, **got), "next");
}

TEST(WinUdp, ResolveAndSourceAndInterfaces) {
  auto r = ResolveUdp4("127.0.0.1:24850");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->String(), "127.0.0.1:24850");
  EXPECT_FALSE(ResolveUdp4("127.0.0.1"));
  auto src = SourceToward(Udp4Addr{{127, 0, 0, 1}, 9});
  ASSERT_TRUE(src);
  EXPECT_EQ(*src, (Ip4{127, 0, 0, 1}));
  auto ifs = Interfaces();
  ASSERT_TRUE(ifs) << ifs.error().Text();
  for (const Interface& i : *ifs) EXPECT_FALSE(i.name.empty());
}

}  // namespace
}  // namespace netx
