// Deadlines and peers that vanish at every step of the handshake: each side
// returns an error, nothing crashes and no descriptor is left behind.
#include <gtest/gtest.h>

#include "netx/conn_internal.h"
#include "netx/dial.h"
#include "netx/netx_errors.h"
#include "test_util.h"

namespace netx {
namespace {

using namespace netx::testing;

Auth CodeAuth() {
  Auth a;
  a.mode = "code";
  a.code = "4821";
  return a;
}

Keys CodeKeys() {
  Keys k;
  k.code = "1111";
  k.group = "grp";
  k.group_key = std::string(64, 'b');
  return k;
}

proto::Intro Hello() {
  proto::Intro in = MakeIntro("client", "cid");
  in.app = "kestrelpass";
  in.proto = 5;
  in.auth = "code";
  in.proof = std::string(64, '0');
  return in;
}

// One warm-up handshake, so lazily opened descriptors (random source and the
// like) are not counted as leaks.
int Baseline() {
  {
    OneServer server(CodeKeys());
    static_cast<void>(Dial({}, server.Addr(), CodeAuth(), MakeIntro("c", "c"), Fast()));
    server.Result();
  }
  return FdCount();
}

TEST(Disconnect, DiallerVanishesAtEveryStep) {
  const int base = Baseline();
  std::string hello_frame;
  ASSERT_TRUE(proto::Append(hello_frame, Bytes(proto::THello, proto::Marshal(Hello()))));
  struct Case {
    std::string name;
    std::function<void(RawClient&)> act;
  } cases[] = {
      {"after connecting", [](RawClient& c) { c.CloseNow(); }},
      {"inside the TLS handshake",
       [](RawClient& c) {
         const char partial[] = "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03";
         ASSERT_GT(send(c.Fd(), partial, sizeof partial - 1, 0), 0);
         c.CloseNow();
       }},
      {"after TLS",
       [](RawClient& c) {
         ASSERT_TRUE(c.Handshake());
         c.CloseNow();
       }},
      {"inside the hello",
       [&](RawClient& c) {
         ASSERT_TRUE(c.Handshake());
         ASSERT_TRUE(c.WriteRaw(hello_frame.substr(0, hello_frame.size() / 2)));
         c.CloseNow();
       }},
      {"before the answer",
       [&](RawClient& c) {
         ASSERT_TRUE(c.Handshake());
         ASSERT_TRUE(c.WriteRaw(hello_frame));
         c.CloseNow();
       }},
  };
  for (const Case& c : cases) {
    {
      Timing t = Fast();
      t.bad_code_delay = 100ms;
      OneServer server(CodeKeys(), t);
      RawClient raw(static_cast<uint16_t>(std::stoi(server.Addr().substr(10))));
      ASSERT_TRUE(raw.Connected());
      c.act(raw);
      Accepted acc = server.Result();
      EXPECT_FALSE(acc.conn) << c.name;
      EXPECT_TRUE(acc.error.has_value()) << c.name;
    }
    EXPECT_TRUE(Eventually([&] { return FdCount() == base; })) << c.name << ": " << FdList();
  }
}

// An accepting side scripted to stop at one step.
class VanishingServer {
 public:
  enum Step { kAfterAccept, kAfterTls, kAfterHello, kInsideWelcome, kSilentTcp, kSilentTls };
  explicit VanishingServer(Step step) {
    listener_ = std::move(*Listener::Listen("127.0.0.1", 0));
    tls_ = *NewServerTLSConfig();
    thread_ = std::jthread([this, step](std::stop_token stop) {
      auto sock = listener_.Accept(stop, 15s);
      if (!sock || step == kAfterAccept) return;
      if (step == kSilentTcp) {
        base::SleepCtx(stop, 30s);
        return;
      }
      auto conn = ConnAccess::Server(std::move(*sock), tls_, std::chrono::steady_clock::now() + 3s, stop, Fast());
      if (!conn || step == kAfterTls) return;
      if (step == kSilentTls) {
        base::SleepCtx(stop, 30s);
        return;
      }
      (*conn)->SetReadDeadline(std::chrono::steady_clock::now() + 3s);
      if (!(*conn)->Read() || step == kAfterHello) return;
      // A Conn writes whole frames only; a large welcome that is cut off by
      // the close stands in for half a frame: the dialler sees its length
      // and then the end of the stream.
      std::vector<proto::Msg> big{Bytes(proto::TWelcome, std::string(60000, ' '))};
      static_cast<void>((*conn)->WriteMsgs(big));
      (*conn)->Close();
    });
  }
  ~VanishingServer() { thread_.request_stop(); }
  std::string Addr() const { return "127.0.0.1:" + std::to_string(listener_.Port()); }

 private:
  Listener listener_;
  TLSConfig tls_;
  std::jthread thread_;
};

TEST(Disconnect, AcceptorVanishesAtEveryStep) {
  const int base = Baseline();
  struct Case {
    std::string name;
    VanishingServer::Step step;
    const base::ErrorId* want;  // null: any error
  } cases[] = {
      {"after accept", VanishingServer::kAfterAccept, nullptr},
      {"after TLS", VanishingServer::kAfterTls, &kErrClosed},
      {"after the hello", VanishingServer::kAfterHello, &kErrClosed},
      {"bad welcome, then gone", VanishingServer::kInsideWelcome, &kErrProtocol},
      {"silent TCP: handshake deadline", VanishingServer::kSilentTcp, &kErrTimeout},
      {"silent after TLS: handshake deadline", VanishingServer::kSilentTls, &kErrTimeout},
  };
  for (const Case& c : cases) {
    {
      VanishingServer server(c.step);
      Timing t = Fast();
      // Only the silent servers are to be ended by the handshake's deadline;
      // the others end the connection themselves, and their cases must not
      // turn into time-outs on a slow machine (under wine, TLS alone can
      // take most of a short limit).
      const bool silent = c.step == VanishingServer::kSilentTcp || c.step == VanishingServer::kSilentTls;
      t.handshake = silent ? 300ms : 3s;
      auto dialed = Dial({}, server.Addr(), CodeAuth(), MakeIntro("client", "cid"), t);
      ASSERT_FALSE(dialed) << c.name;
      if (c.want != nullptr) {
        EXPECT_TRUE(dialed.error().Is(*c.want)) << c.name << ": " << dialed.error().Text();
      }
    }
    EXPECT_TRUE(Eventually([&] { return FdCount() == base; })) << c.name << ": " << FdList();
  }
}

TEST(Disconnect, AcceptorDeadlineAndCancel) {
  const int base = Baseline();
  {
    // A client that connects and says nothing.
    Timing t = Fast();
    t.handshake = 200ms;
    OneServer server(CodeKeys(), t);
    RawClient raw(static_cast<uint16_t>(std::stoi(server.Addr().substr(10))));
    Accepted acc = server.Result();
    ASSERT_TRUE(acc.error);
    EXPECT_TRUE(acc.error->Is(kErrTimeout)) << acc.error->Text();
  }
  {
    // The dialler's stop ends a handshake that the other side never answers.
    VanishingServer server(VanishingServer::kSilentTls);
    std::stop_source stop;
    std::jthread stopper([&] {
      std::this_thread::sleep_for(100ms);  // the handshake waits first
      stop.request_stop();
    });
    auto dialed = Dial(stop.get_token(), server.Addr(), CodeAuth(), MakeIntro("client", "cid"), Fast());
    ASSERT_FALSE(dialed);
    EXPECT_TRUE(dialed.error().Is(kErrCancelled)) << dialed.error().Text();
  }
  EXPECT_TRUE(Eventually([&] { return FdCount() == base; })) << FdCount() << " != " << base << ": " << FdList();
}

TEST(Disconnect, NothingToDial) {
  auto closed = Listener::Listen("127.0.0.1", 0);
  ASSERT_TRUE(closed);
  std::string addr = "127.0.0.1:" + std::to_string(closed->Port());
  closed->Close();
  for (const std::string& a : {addr, std::string("127.0.0.1"), std::string("no-such-host.invalid:24850")}) {
    auto dialed = Dial({}, a, CodeAuth(), MakeIntro("client", "cid"), Fast());
    EXPECT_FALSE(dialed) << a;
  }
}

TEST(Listener, AddressForms) {
  for (const char* host : {"", "127.0.0.1", "::1", "[::1]"}) {
    auto l = Listener::Listen(host, 0);
    if (!l && std::string(host).find(':') != std::string::npos) continue;  // no IPv6 here
    ASSERT_TRUE(l) << host << ": " << l.error().Text();
    EXPECT_GT(l->Port(), 0) << host;
  }
  EXPECT_FALSE(Listener::Listen("not an address", 0));
}

}  // namespace
}  // namespace netx
