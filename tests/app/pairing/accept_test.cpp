// The accept path over real loopback TLS: wrong codes per source address
// (dialled through relays bound to 127.0.0.x), the code change, notices,
// paused and one-time peers.
#include <gtest/gtest.h>

#include <span>
#include <thread>

#include "app/harness.h"
#include "app/webport/web_client.h"
#include "i18n/numbers.h"
#include "netx/dial.h"
#include "netx/netx_errors.h"

namespace app::testing {
namespace {

// A hello of a computer that is no node of these tests. Port 1 keeps the
// node's redial of it quiet.
proto::Intro rawIntro(const std::string& id = "f000000000000001", const std::string& name = "raw") {
  proto::Intro in;
  in.version = "2.0.1";
  in.id = id;
  in.name = name;
  in.port = 1;
  in.os = "linux";
  return in;
}

base::Result<netx::Dialed> dialCode(const std::string& addr, const std::string& code, bool scan = false,
                                    proto::Intro in = rawIntro()) {
  netx::Auth auth;
  auth.mode = "code";
  auth.code = code;
  auth.scan = scan;
  return netx::Dial({}, addr, auth, std::move(in), FastNet());
}

std::string pairCode(TestNode& n) {
  std::string out;
  n.cfg->Read([&](const config::Config& c) { out = c.pair_code; });
  return out;
}

class Accept : public ::testing::Test {
 protected:
  base::FakeClock clock;
  Lines lines;
  TestNode b{"b", "b000000000000000", [this](settings::Options& o) { o.Clock = &clock; }};
};

TEST_F(Accept, ThreeWrongCodesBlockOneAddressForAMinute) {
  ASSERT_TRUE(b.node) << b.error;
  Relay from2(b.node->Port(), "127.0.0.2"), from3(b.node->Port(), "127.0.0.3");
  for (int i = 0; i < 2; ++i) {
    auto r = dialCode(from2.Addr(), "9999");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Is(netx::kErrBadCode)) << r.error().Text();
  }
  EXPECT_TRUE(lines.WaitFor(i18n::Tf("⚠ '%s'에서 올바르지 않은 연결 코드를 입력했습니다.", "raw")));
  // The block line gives the seconds the block really runs: the first wrong
  // code turns a minute old 50 s after the third.
  const std::string blocked_prefix =
      i18n::Tf("   '%s'의 연결을 %s 동안 차단합니다.", "raw", i18n::Seconds(0)).substr(0, 10);
  for (const std::string& l : lines.All()) EXPECT_FALSE(l.starts_with(blocked_prefix)) << l;
  clock.Advance(10s);
  ASSERT_FALSE(dialCode(from2.Addr(), "9999"));
  EXPECT_TRUE(lines.WaitFor(i18n::Tf("   '%s'의 연결을 %s 동안 차단합니다.", "raw", i18n::Seconds(50))));
  EXPECT_EQ(lines.Count(i18n::Tf("⚠ '%s'에서 올바르지 않은 연결 코드를 입력했습니다.", "raw")), 3);

  // Blocked: even the right code is closed before the handshake.
  auto blocked = dialCode(from2.Addr(), "1234");
  ASSERT_FALSE(blocked);
  EXPECT_FALSE(blocked.error().Is(netx::kErrBadCode));
  EXPECT_EQ(b.node->Links().Count(), 0u);
  // Another address is not.
  auto other = dialCode(from3.Addr(), "1234");
  ASSERT_TRUE(other) << other.error().Text();
  other->conn->Close();
  ASSERT_TRUE(Eventually([&] { return b.node->Links().Count() == 0; }));

  // The window slides: the block ends when the first wrong code is 60 s old.
  clock.Advance(49s);
  EXPECT_FALSE(dialCode(from2.Addr(), "1234"));
  clock.Advance(1s);
  auto again = dialCode(from2.Addr(), "1234", false, rawIntro("f000000000000002", "raw2"));
  ASSERT_TRUE(again) << again.error().Text();
  again->conn->Close();
  // The same address in its IPv4-mapped form counts as the same address.
  EXPECT_TRUE(b.node->Pair().Blocked("::ffff:127.0.0.2") == b.node->Pair().Blocked("127.0.0.2"));
}

// A scan (a code typed once and tried on every computer seen) that misses
// says nothing here and leaves the code alone: it was not meant for this
// computer. Direct wrong codes change the code at the fifth.
TEST_F(Accept, FifthWrongCodeChangesTheCodeAndScansStayQuiet) {
  ASSERT_TRUE(b.node) << b.error;
  std::vector<std::unique_ptr<Relay>> relays;
  for (int i = 2; i <= 8; ++i) {
    relays.push_back(std::make_unique<Relay>(b.node->Port(), ("127.0.0." + std::to_string(i)).c_str()));
  }
  for (int i = 0; i < 4; ++i) ASSERT_FALSE(dialCode(relays[i]->Addr(), "9999"));
  EXPECT_EQ(pairCode(b), "1234");
  // A scan's wrong code is only a debug line, and it does not count.
  ASSERT_FALSE(dialCode(relays[4]->Addr(), "9999", true, rawIntro("f000000000000003", "scanner")));
  EXPECT_FALSE(lines.Has(i18n::Tf("⚠ '%s'에서 올바르지 않은 연결 코드를 입력했습니다.", "scanner")));
  EXPECT_EQ(pairCode(b), "1234");
  ASSERT_FALSE(dialCode(relays[5]->Addr(), "9999"));
  ASSERT_TRUE(Eventually([&] { return pairCode(b) != "1234"; }));
  const std::string changed = pairCode(b);
  EXPECT_TRUE(
      lines.WaitFor(i18n::Tf("⚠ 올바르지 않은 연결 코드가 여러 번 입력되어 연결 코드를 변경했습니다: %s", changed)));
  // The count starts again: one more wrong code changes nothing.
  ASSERT_FALSE(dialCode(relays[6]->Addr(), changed == "9999" ? "9998" : "9999"));
  EXPECT_EQ(pairCode(b), changed);
  // The new code works.
  auto ok = dialCode(relays[6]->Addr(), changed);
  ASSERT_TRUE(ok) << ok.error().Text();
  ok->conn->Close();
}

// A computer that dials with a group this one does not know needs the code.
// Its user hears so once for each run of that computer, until this computer
// has a new code or refused that one; however often it dials meanwhile. Ever
// new runs from one address still say it at most once a minute. A one-time
// copy, which has no code, hears only what its user can do.
TEST(AcceptNotices, NeedCodeNoticeOncePerRunAndCodeUntilARefusal) {
  struct Case {
    const char* what;
    bool one_time, gui;
    std::string notice;
  };
  const Case cases[] = {
      {"installed", false, false, i18n::Tf("💡 '%s'에서 연결하려면 이 PC의 연결 코드가 필요합니다.", "raw")},
      {"one-time console", true, false,
       i18n::Tf("💡 '%s'이(가) 이 PC에 연결하려고 합니다. 한 번만 실행하는 동안에는 이 PC의 연결 코드가 없으니, "
                "'연결 %s'를 입력하고 '%s' 화면에 보이는 연결 코드를 입력하세요.",
                "raw", "127.0.0.2", "raw")},
      {"one-time window", true, true,
       i18n::Tf(
           "💡 '%s'이(가) 이 PC에 연결하려고 합니다. 한 번만 실행하는 동안에는 이 PC의 연결 코드가 없으니, 이 창에서 "
           "'%s'을(를) 골라 그 화면에 보이는 연결 코드를 입력하거나 승인을 요청하세요.",
           "raw", "raw")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    base::FakeClock clock;
    TestNode b{"b", "b000000000000000", [&](settings::Options& o) {
                 o.Clock = &clock;
                 o.OneTime = c.one_time;
                 o.GUI = c.gui;
               }};
    ASSERT_TRUE(b.node) << b.error;
    // After the window-mode node, whose activity tap it replaces.
    Lines lines;
    Relay from2(b.node->Port(), "127.0.0.2");
    netx::Auth auth;
    auth.mode = "group";
    auth.group = "fedcba9876543210";
    auth.group_key = std::string(64, 'a');
    proto::Intro in = rawIntro();
    in.started = 1000;
    auto dial = [&] {
      auto r = netx::Dial({}, from2.Addr(), auth, in, FastNet());
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().Is(netx::kErrNeedCode)) << r.error().Text();
    };
    // Said once, however often the same run dials.
    dial();
    ASSERT_TRUE(lines.WaitFor(c.notice));
    for (int minute = 0; minute < 3; ++minute) {
      clock.Advance(61s);
      dial();
    }
    // A new run of that computer is news; ever new runs within the minute are not.
    in.started = 2000;
    dial();
    ASSERT_TRUE(Eventually([&] { return lines.Count(c.notice) == 2; }));
    in.started = 3000;
    dial();
    clock.Advance(61s);
    in.started = 2000;
    dial();
    EXPECT_EQ(lines.Count(c.notice), 2);
    if (!c.one_time) {
      // A new code here is news.
      (void)b.node->Pair().NewCode();
      clock.Advance(61s);
      dial();
      ASSERT_TRUE(Eventually([&] { return lines.Count(c.notice) == 3; }));
      // So is a wrong code from there.
      auto wrong = dialCode(from2.Addr(), "0000", false, in);
      ASSERT_FALSE(wrong);
      clock.Advance(61s);
      dial();
      ASSERT_TRUE(Eventually([&] { return lines.Count(c.notice) == 4; }));
      clock.Advance(61s);
      dial();
    }
    // A group dial with a wrong group is no wrong code: nothing is blocked.
    EXPECT_FALSE(b.node->Pair().Blocked("127.0.0.2"));
    EXPECT_EQ(lines.Count(c.notice), c.one_time ? 2 : 4);
    EXPECT_EQ(lines.Count(i18n::Tf("💡 '%s'에서 연결하려면 이 PC의 연결 코드가 필요합니다.", "raw")),
              c.one_time ? 0 : 4);
  }
}

TEST(AcceptPeers, PausedOneTimeAndPortZero) {
  Lines lines;
  TestNode b("b", "b000000000000000");
  ASSERT_TRUE(b.node) << b.error;
  auto groupDial = [&](proto::Intro in) {
    netx::Auth auth;
    auth.mode = "group";
    auth.group = kGroup;
    auth.group_key = kGroupKey;
    return netx::Dial({}, b.Addr(), auth, std::move(in), FastNet());
  };
  // A paused peer's automatic dial hears "pause"; its user's dial resumes it.
  b.node->Settings().SetPaused("f000000000000001", true);
  auto turned = groupDial(rawIntro());
  ASSERT_FALSE(turned);
  EXPECT_TRUE(turned.error().Is(netx::kErrPaused)) << turned.error().Text();
  EXPECT_TRUE(b.node->Settings().Paused("f000000000000001"));
  proto::Intro manual = rawIntro();
  manual.manual = true;
  manual.port = 0;
  auto resumed = groupDial(manual);
  ASSERT_TRUE(resumed) << resumed.error().Text();
  EXPECT_FALSE(b.node->Settings().Paused("f000000000000001"));
  // The peer is saved before its link starts.
  ASSERT_TRUE(Eventually([&] { return b.node->Links().Has("f000000000000001"); }));
  // Saved with this node's own settings port, as the peer gave none.
  config::Peer saved;
  int64_t own_port = 0;
  b.cfg->Read([&](const config::Config& c) {
    saved = c.peers.at("f000000000000001");
    own_port = c.port;
  });
  EXPECT_EQ(saved.addr, "127.0.0.1:" + std::to_string(own_port));
  resumed->conn->Close();

  // A one-time copy links but is not saved.
  proto::Intro once = rawIntro("f000000000000009", "once");
  once.one_time = true;
  auto linked = groupDial(once);
  ASSERT_TRUE(linked) << linked.error().Text();
  ASSERT_TRUE(Eventually([&] { return b.node->Links().Has("f000000000000009"); }));
  bool kept = true;
  b.cfg->Read([&](const config::Config& c) { kept = c.peers.contains("f000000000000009"); });
  EXPECT_FALSE(kept);
  linked->conn->Close();

  // A dial that reaches this very node is dropped without a link.
  proto::Intro self = rawIntro(b.node->ID(), "b");
  auto looped = groupDial(self);
  if (looped) {
    // The welcome may have been read before the close.
    looped->conn->Close();
  }
  EXPECT_FALSE(b.node->Links().Has(b.node->ID()));
}

}  // namespace
}  // namespace app::testing

namespace app::testing {
namespace {

TEST(AcceptFlood, IdleConnectionsAreCappedAndTheNodeRecovers) {
  TestNode b("b", "b000000000000000");
  ASSERT_TRUE(b.node) << b.error;
  std::vector<int> idle;
  for (int i = 0; i < netx::kMaxIncoming + 40; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(b.node->Port());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    idle.push_back(fd);
  }
  // Past the cap the node closes new connections at once: some of them see
  // the end of the stream while the first ones still wait for a first byte.
  ASSERT_TRUE(Eventually([&] {
    for (int fd : idle) {
      char c;
      if (::recv(fd, &c, 1, MSG_DONTWAIT) == 0) return true;
    }
    return false;
  }));
  for (int fd : idle) ::close(fd);
  // Once they are gone a peer gets through again.
  ASSERT_TRUE(Eventually([&] {
    auto r = dialCode(b.Addr(), "1234");
    if (!r) return false;
    r->conn->Close();
    return true;
  }));
}

// The first TLS record a dialling peer sends (its hello), caught by a
// listener that answers nothing.
std::string peerHello() {
  auto listener = netx::Listener::Listen("127.0.0.1", 0);
  if (!listener) return "";
  std::jthread dialler([port = listener->Port()] { (void)dialCode("127.0.0.1:" + std::to_string(port), "1234"); });
  auto sock = listener->Accept({}, 15s);
  if (!sock) return "";
  std::string hello;
  const auto until = std::chrono::steady_clock::now() + 10s;
  // A record: type, version (2 bytes), length (2 bytes), then its body.
  auto whole = [&] {
    return hello.size() >= 5 && hello.size() >= 5 + (static_cast<size_t>(static_cast<uint8_t>(hello[3])) << 8 |
                                                     static_cast<uint8_t>(hello[4]));
  };
  while (!whole()) {
    char buf[4096];
    auto n = netx::RecvWithin(*sock, buf, until);
    if (!n || *n == 0) return "";
    hello.append(buf, *n);
  }
  sock->Close();
  return hello;
}

// A connection told to stop before its task has looked at it, as one
// dropped for a newcomer is (the run's stop takes the same road): a
// browser's request that has already arrived is answered without waiting
// for anything more, and a peer's hello starts no handshake, which would
// have to wait for the peer.
TEST(AcceptFlood, ADroppedBrowserIsAnsweredAndADroppedPeerGetsNoHandshake) {
  TestNode b("b", "b000000000000000");
  ASSERT_TRUE(b.node) << b.error;
  const std::string hello = peerHello();
  ASSERT_FALSE(hello.empty());
  ASSERT_EQ(hello[0], 0x16);
  struct Case {
    const char* name;
    std::string sent;
    std::string answer;  // how the answer starts; empty: nothing is written
  };
  const Case cases[] = {
      {"browser", Get("/", "User-Agent: Mozilla/5.0 (X11; Linux x86_64)\r\n"), "HTTP/1.1 200 OK\r\n"},
      {"peer", hello, ""},
  };
  auto listener = netx::Listener::Listen("127.0.0.1", 0);
  ASSERT_TRUE(listener);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client("127.0.0.1", listener->Port());
    ASSERT_TRUE(client.Send(c.sent));
    auto sock = listener->Accept({}, 15s);
    ASSERT_TRUE(sock) << sock.error().Text();
    // Everything sent has arrived before the connection is handled.
    ASSERT_TRUE(Eventually([&] {
      std::string buf(c.sent.size(), '\0');
      return sock->Peek(std::span<char>(buf)).n == c.sent.size();
    }));
    std::stop_source dropped;
    dropped.request_stop();
    b.node->Pair().HandleIncoming(dropped.get_token(), std::move(*sock));
    const std::string got = client.ReadAll();
    if (c.answer.empty()) {
      EXPECT_TRUE(got.empty()) << got.size() << " bytes written, the first " << static_cast<int>(got[0]);
    } else {
      EXPECT_TRUE(got.starts_with(c.answer)) << got.substr(0, 80);
    }
  }
  EXPECT_EQ(b.node->Pair().Unfinished(), 0u);
}

}  // namespace
}  // namespace app::testing

namespace app::testing {
namespace {

TEST(AcceptNotices, VersionNoticeWithOneHintInConsoleModeOnly) {
  base::FakeClock clock;
  for (bool gui : {false, true}) {
    TestNode b("b", "b000000000000000", [&](settings::Options& o) {
      o.Clock = &clock;
      o.GUI = gui;
    });
    ASSERT_TRUE(b.node);
    Lines lines;  // after the node: a window-mode node installs its own tap
    proto::Intro old;
    old.name = "old\x1b[2J";
    old.version = "1.0.0";
    old.os = "windows";
    const base::Error version = netx::ErrorOf(netx::kErrVersion);
    b.node->Pair().HandshakeFailed("10.0.0.5", old, version, clock.Now());
    b.node->Pair().HandshakeFailed("10.0.0.5", old, version, clock.Now());
    // Need-code notices are counted apart from version notices.
    b.node->Pair().HandshakeFailed("10.0.0.5", old, netx::ErrorOf(netx::kErrNeedCode), clock.Now());
    b.node->Pair().HandshakeFailed("10.0.0.6", std::nullopt, version, clock.Now());
    const std::string first = i18n::Tf("⚠ '%s'의 버전(%s)이 달라 연결할 수 없습니다.", "old[2J", "1.0.0");
    ASSERT_TRUE(lines.WaitFor(first));
    ASSERT_TRUE(lines.WaitFor(
        i18n::Tf("⚠ '%s'의 버전(%s)이 달라 연결할 수 없습니다.", "10.0.0.6", std::string(i18n::T("이전 버전")))));
    // HandshakeFailed prints before it returns: the lines are complete.
    ASSERT_TRUE(lines.WaitFor(i18n::Tf("💡 '%s'에서 연결하려면 이 PC의 연결 코드가 필요합니다.", "old[2J")));
    EXPECT_EQ(lines.Count(first), 1);
    int hints = 0;
    for (const auto& l : lines.All()) hints += l.rfind("   →", 0) == 0;
    EXPECT_EQ(hints, gui ? 0 : 2) << "window mode " << gui;
  }
}

}  // namespace
}  // namespace app::testing
