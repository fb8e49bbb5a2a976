// Both sides of the handshake over real TLS on loopback, mode by mode, with
// every rejection word.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/obj_mac.h>

#include <atomic>
#include <cstdio>
#include <future>
#include <mutex>

#include "base/format.h"
#include "i18n/i18n.h"
#include "netx/conn_internal.h"
#include "netx/dial.h"
#include "netx/fixed_text.h"
#include "netx/netx_errors.h"
#include "netx/proof.h"
#include "netx/spake2.h"
#include "netx/steps.h"
#include "test_util.h"

namespace netx {
namespace {

using namespace netx::testing;

constexpr char kGroupKey[] = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

Keys ServerKeys() {
  Keys k;
  k.code = "4821";
  k.group = "grp";
  k.group_key = kGroupKey;
  return k;
}

// A proof as another build computes it, from the texts every build uses.
std::string IndependentProof(std::string_view key, std::string_view role, Ekm ekm) {
  std::string msg = "kestrelpass/prf";
  msg += role;
  msg.append(reinterpret_cast<const char*>(ekm.data()), ekm.size());
  unsigned char mac[32];
  unsigned len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(msg.data()),
       msg.size(), mac, &len);
  return Hex(std::span<const uint8_t>(mac, len));
}

Auth CodeAuth(std::string code) {
  Auth a;
  a.mode = "code";
  a.code = std::move(code);
  return a;
}

Auth GroupAuth(std::string group, std::string key) {
  Auth a;
  a.mode = "group";
  a.group = std::move(group);
  a.group_key = std::move(key);
  return a;
}

// Round trip of one message each way on a finished link.
void ExpectLinkWorks(Conn& dialler, Conn& acceptor) {
  proto::Msg ping;
  ping.type = proto::TPing;
  ping.time = 42;
  ASSERT_TRUE(dialler.WriteMsgs(std::span<const proto::Msg>(&ping, 1)));
  acceptor.SetReadDeadline(std::chrono::steady_clock::now() + 3s);
  auto got = acceptor.Read();
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->type, proto::TPing);
  EXPECT_EQ(got->time, 42);
  ping.type = proto::TPong;
  ASSERT_TRUE(acceptor.WriteMsgs(std::span<const proto::Msg>(&ping, 1)));
  dialler.SetReadDeadline(std::chrono::steady_clock::now() + 3s);
  got = dialler.Read();
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->type, proto::TPong);
}

TEST(Handshake, CodeModeHandsOverTheGroup) {
  for (const char* typed : {"4821", "48 21"}) {
    OneServer server(ServerKeys());
    auto dialed = Dial({}, server.Addr(), CodeAuth(typed), MakeIntro("client", "cid"), Fast());
    ASSERT_TRUE(dialed) << dialed.error().Text();
    Accepted acc = server.Result();
    ASSERT_TRUE(acc.ok()) << acc.error->Text();
    EXPECT_EQ(acc.mode, "code");
    ASSERT_TRUE(acc.peer);
    EXPECT_EQ(acc.peer->name, "client");
    EXPECT_EQ(acc.peer->app, "kestrelpass");
    EXPECT_EQ(acc.peer->proto, 5);
    EXPECT_TRUE(acc.peer->group_key.empty());
    EXPECT_EQ(dialed->peer.group, "grp");
    EXPECT_EQ(dialed->peer.group_key, kGroupKey);
    EXPECT_EQ(dialed->peer.name, "server");
    ExpectLinkWorks(*dialed->conn, *acc.conn);
    EXPECT_EQ(dialed->conn->RemoteIP(), "127.0.0.1");
    EXPECT_EQ(acc.conn->RemoteIP(), "127.0.0.1");
  }
}

TEST(Handshake, WrongCodesAreRefusedLateAndCounted) {
  struct Case {
    std::string name;
    std::string own_code;
    std::string typed;
    bool scan;
    bool can_try;
    int want_failed;
  } cases[] = {
      {"wrong code", "4821", "1111", false, true, 1},
      {"wrong code while scanning", "4821", "1111", true, true, 1},
      {"own code empty", "", "4821", false, true, 1},
      {"own code not a code", "48a1", "48a1", false, true, 1},
      {"throttled: unchecked and not counted", "4821", "4821", false, false, 0},
  };
  for (const Case& c : cases) {
    Keys keys = ServerKeys();
    keys.code = c.own_code;
    std::mutex mu;
    std::vector<std::pair<std::string, bool>> failed;
    keys.failed = [&](const std::string& name, bool scan) -> FailFollowUp {
      std::lock_guard l(mu);
      failed.emplace_back(name, scan);
      return nullptr;
    };
    keys.can_try = [&] { return c.can_try; };
    Timing t = Fast();
    t.bad_code_delay = 150ms;
    OneServer server(keys, t);
    Auth auth = CodeAuth(c.typed);
    auth.scan = c.scan;
    auto start = std::chrono::steady_clock::now();
    auto dialed = Dial({}, server.Addr(), auth, MakeIntro("client", "cid"), t);
    ASSERT_FALSE(dialed) << c.name;
    EXPECT_TRUE(dialed.error().Is(kErrBadCode)) << c.name << ": " << dialed.error().Text();
    // The refusal comes after the pause, never before.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms) << c.name;
    Accepted acc = server.Result();
    EXPECT_TRUE(acc.error && acc.error->Is(kErrBadCode)) << c.name;
    EXPECT_FALSE(acc.conn);
    ASSERT_TRUE(acc.peer) << c.name;
    std::lock_guard l(mu);
    ASSERT_EQ(static_cast<int>(failed.size()), c.want_failed) << c.name;
    if (c.want_failed == 1) {
      EXPECT_EQ(failed[0].first, "client");
      EXPECT_EQ(failed[0].second, c.scan);
    }
  }
}

TEST(Handshake, GroupMode) {
  struct Case {
    std::string name;
    std::string own_key;
    std::string group;
    std::string key;
    bool ok;
  } cases[] = {
      {"same group", kGroupKey, "grp", kGroupKey, true},
      {"other group id", kGroupKey, "other", kGroupKey, false},
      {"other key", kGroupKey, "grp", std::string(64, 'a'), false},
      {"no own key", "", "grp", "", false},
      // A group the acceptor left for another, kept for its saved peers:
      // its own key lets in, and the welcome proves it back (Dial checks).
      {"kept group", kGroupKey, "old", std::string(64, 'e'), true},
      {"kept group id, current key", kGroupKey, "old", kGroupKey, false},
      {"current group id, kept key", kGroupKey, "grp", std::string(64, 'e'), false},
  };
  for (const Case& c : cases) {
    Keys keys = ServerKeys();
    keys.group_key = c.own_key;
    keys.group_key_for = [](const std::string& g) { return g == "old" ? std::string(64, 'e') : std::string(); };
    OneServer server(keys);
    auto dialed = Dial({}, server.Addr(), GroupAuth(c.group, c.key), MakeIntro("client", "cid", "ignored"), Fast());
    Accepted acc = server.Result();
    if (c.ok) {
      ASSERT_TRUE(dialed) << c.name << ": " << dialed.error().Text();
      ASSERT_TRUE(acc.ok()) << c.name;
      EXPECT_EQ(acc.mode, "group");
      EXPECT_EQ(acc.peer->group, c.group);  // the hello carries Auth's group
      EXPECT_TRUE(dialed->peer.group_key.empty()) << "the group key only travels when pairing";
      ExpectLinkWorks(*dialed->conn, *acc.conn);
    } else {
      ASSERT_FALSE(dialed) << c.name;
      EXPECT_TRUE(dialed.error().Is(kErrNeedCode)) << c.name << ": " << dialed.error().Text();
      EXPECT_TRUE(acc.error && acc.error->Is(kErrNeedCode)) << c.name;
    }
  }
}

TEST(Handshake, PassModeUsesOnlyTheMatchingPass) {
  Keys keys = ServerKeys();
  std::vector<std::string> used;
  std::string asked_ip;
  keys.passes = [&](const std::string& ip) {
    asked_ip = ip;
    return std::vector<std::string>{"aaaa1111", "bbbb2222", "cccc3333"};
  };
  keys.use_pass = [&](const std::string& p) { used.push_back(p); };
  {
    OneServer server(keys);
    Auth auth;
    auth.mode = "pass";
    auth.code = "bbbb2222";
    auto dialed = Dial({}, server.Addr(), auth, MakeIntro("client", "cid"), Fast());
    ASSERT_TRUE(dialed) << dialed.error().Text();  // the welcome's proof is made with the pass
    Accepted acc = server.Result();
    ASSERT_TRUE(acc.ok());
    EXPECT_EQ(acc.mode, "pass");
    EXPECT_EQ(dialed->peer.group_key, kGroupKey);
    EXPECT_EQ(asked_ip, "127.0.0.1");
    EXPECT_EQ(used, std::vector<std::string>{"bbbb2222"});
  }
  struct Case {
    std::string name;
    bool with_passes;
    bool can_try;
    std::string pass;
  } cases[] = {
      {"no pass matches", true, true, "dddd4444"},
      {"no pass table", false, true, "aaaa1111"},
      {"throttled", true, false, "aaaa1111"},
  };
  for (const Case& c : cases) {
    used.clear();
    Keys k = keys;
    if (!c.with_passes) k.passes = nullptr;
    k.can_try = [&] { return c.can_try; };
    int failed = 0;
    k.failed = [&](const std::string&, bool) -> FailFollowUp {
      ++failed;
      return nullptr;
    };
    OneServer server(k);
    Auth auth;
    auth.mode = "pass";
    auth.code = c.pass;
    auto dialed = Dial({}, server.Addr(), auth, MakeIntro("client", "cid"), Fast());
    ASSERT_FALSE(dialed) << c.name;
    EXPECT_TRUE(dialed.error().Is(kErrBadCode)) << c.name;
    server.Result();
    EXPECT_TRUE(used.empty()) << c.name;
    EXPECT_EQ(failed, 0) << c.name << ": a wrong pass is not a wrong code";
  }
}

TEST(Handshake, Invitations) {
  struct Case {
    std::string name;
    int invite;  // -1 absent, 0 answers false, 1 answers true
    const base::ErrorId* want;
  } cases[] = {
      {"console peer", -1, &kErrNeedCode},
      {"prompt shown", 1, &kErrInvited},
      {"busy", 0, &kErrBusy},
  };
  for (const Case& c : cases) {
    Keys keys = ServerKeys();
    Request seen;
    if (c.invite >= 0) {
      keys.invite = [&](const Request& r) {
        seen = r;
        return c.invite == 1;
      };
    }
    OneServer server(keys);
    Auth auth;
    auth.mode = "invite";
    proto::Intro intro = MakeIntro("inviter", "iid");
    intro.port = 24999;
    auto dialed = Dial({}, server.Addr(), auth, intro, Fast());
    ASSERT_FALSE(dialed) << c.name;
    EXPECT_TRUE(dialed.error().Is(*c.want)) << c.name << ": " << dialed.error().Text();
    Accepted acc = server.Result();
    EXPECT_TRUE(acc.error && acc.error->Is(*c.want)) << c.name;
    if (c.invite >= 0) {
      EXPECT_EQ(seen.name, "inviter");
      EXPECT_EQ(seen.os, "linux");
      EXPECT_EQ(seen.ip, "127.0.0.1");
      EXPECT_EQ(seen.port, 24999);
    }
  }
}

TEST(Handshake, UnknownOrMissingModeNeedsTheCode) {
  for (const char* mode : {"", "telepathy"}) {
    OneServer server(ServerKeys());
    Auth auth;
    auth.mode = mode;
    auth.group_key = kGroupKey;  // the proof is a group proof, but the mode is not "group"
    auto dialed = Dial({}, server.Addr(), auth, MakeIntro("client", "cid"), Fast());
    ASSERT_FALSE(dialed);
    EXPECT_TRUE(dialed.error().Is(kErrNeedCode)) << mode;
    server.Result();
  }
}

TEST(Handshake, FullRefusesThePeer) {
  Keys keys = ServerKeys();
  std::string asked;
  keys.full = [&](const std::string& id) {
    asked = id;
    return true;
  };
  OneServer server(keys);
  auto dialed = Dial({}, server.Addr(), GroupAuth("grp", kGroupKey), MakeIntro("client", "cid"), Fast());
  ASSERT_FALSE(dialed);
  EXPECT_TRUE(dialed.error().Is(kErrFull));
  EXPECT_TRUE(server.Result().error->Is(kErrFull));
  EXPECT_EQ(asked, "cid");
}

TEST(Handshake, OtherVersionIsToldAndTheIntroKept) {
  OneServer server(ServerKeys());
  auto port = static_cast<uint16_t>(std::stoi(server.Addr().substr(10)));
  RawClient raw(port);
  ASSERT_TRUE(raw.Connected());
  ASSERT_TRUE(raw.Handshake());
  proto::Intro intro = MakeIntro("old", "oid");
  intro.app = "kestrelpass";
  intro.proto = 4;
  intro.version = "1.9";
  ASSERT_TRUE(raw.WriteMsg(Bytes(proto::THello, proto::Marshal(intro))));
  auto answer = raw.ReadMsg();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->type, proto::TBye);
  EXPECT_EQ(answer->data, "version");
  Accepted acc = server.Result();
  ASSERT_TRUE(acc.error && acc.error->Is(kErrVersion));
  ASSERT_TRUE(acc.peer);
  EXPECT_EQ(acc.peer->version, "1.9");
}

TEST(Handshake, NotOurHelloGetsNoAnswer) {
  std::string good_intro = [] {
    proto::Intro in = MakeIntro("x", "y");
    in.app = "kestrelpass";
    in.proto = 5;
    return proto::Marshal(in);
  }();
  struct Case {
    std::string name;
    proto::Msg first;
  } cases[] = {
      {"not a hello", Bytes(proto::TInfo, "{}")},
      {"not JSON", Bytes(proto::THello, "{nope")},
      {"other program", Bytes(proto::THello, R"({"app":"other","proto":5})")},
      {"no product word", Bytes(proto::THello, R"({"proto":5})")},
  };
  for (const Case& c : cases) {
    OneServer server(ServerKeys());
    RawClient raw(static_cast<uint16_t>(std::stoi(server.Addr().substr(10))));
    ASSERT_TRUE(raw.Handshake());
    ASSERT_TRUE(raw.WriteMsg(c.first));
    EXPECT_FALSE(raw.ReadMsg()) << c.name << ": nothing is sent back";
    Accepted acc = server.Result();
    EXPECT_TRUE(acc.error && acc.error->Is(kErrProtocol)) << c.name;
    EXPECT_FALSE(acc.peer) << c.name;
  }
}

// A hand-made accepting side: TLS, read the hello, then answer with `reply`
// (built from the session's exporter value and the hello).
class ScriptedServer {
 public:
  using Reply = std::function<std::vector<proto::Msg>(Conn&, const proto::Intro&)>;
  explicit ScriptedServer(Reply reply) : reply_(std::move(reply)) {
    listener_ = std::move(*Listener::Listen("127.0.0.1", 0));
    tls_ = *NewServerTLSConfig();
    thread_ = std::jthread([this](std::stop_token stop) {
      auto sock = listener_.Accept(stop, 15s);
      if (!sock) return;
      auto conn = ConnAccess::Server(std::move(*sock), tls_, std::chrono::steady_clock::now() + 3s, stop, Fast());
      if (!conn) return;
      (*conn)->SetReadDeadline(std::chrono::steady_clock::now() + 3s);
      auto hello = (*conn)->Read();
      if (!hello) return;
      auto intro = proto::ParseIntro(hello->data);
      if (!intro) return;
      auto msgs = reply_(**conn, *intro);
      static_cast<void>((*conn)->WriteMsgs(msgs));
      // Hold the connection until the dialler has read the answer.
      (*conn)->SetReadDeadline(std::chrono::steady_clock::now() + 3s);
      static_cast<void>((*conn)->Read());
    });
  }
  std::string Addr() const { return "127.0.0.1:" + std::to_string(listener_.Port()); }

 private:
  Reply reply_;
  Listener listener_;
  TLSConfig tls_;
  std::jthread thread_;
};

proto::Msg Welcome(Conn& conn, const std::string& key, bool with_group_key, std::string app = "kestrelpass") {
  proto::Intro in = MakeIntro("server", "sid", "grp");
  in.app = std::move(app);
  in.proto = 5;
  in.proof = MakeProof(key, Role::kServer, conn.ExportedKey());
  if (with_group_key) in.group_key = kGroupKey;
  return Bytes(proto::TWelcome, proto::Marshal(in));
}

// The accepting side of a code exchange done by hand: answers the hello's
// share with its own (made with `code`, or `share` in its place) and reads
// the dialler's confirmation. Empty when the exchange broke.
std::optional<SpakeOutcome> AnswerCode(Conn& c, const proto::Intro& hello, const std::string& code,
                                       std::optional<std::string> share = std::nullopt) {
  auto x = ParseSpakeHex(hello.spake);
  auto party = Spake2::Start(SpakeRole::kB, kSpakeClientId, kSpakeServerId, CodeScalar(code));
  if (!x || !party) return std::nullopt;
  proto::Step step;
  step.spake = share ? *share : Hex(party->Share());
  const proto::Msg m = StepMsg(step);
  if (!c.WriteMsgs(std::span<const proto::Msg>(&m, 1))) return std::nullopt;
  c.SetReadDeadline(std::chrono::steady_clock::now() + 3s);
  auto confirm = c.Read();
  if (!confirm || !StepOf(*confirm)) return std::nullopt;
  return party->Finish(*x, c.ExportedKey());
}

proto::Msg WelcomeWithProof(std::string proof, bool with_group_key = true, std::string app = "kestrelpass") {
  proto::Intro in = MakeIntro("server", "sid", "grp");
  in.app = std::move(app);
  in.proto = 5;
  in.proof = std::move(proof);
  if (with_group_key) in.group_key = kGroupKey;
  return Bytes(proto::TWelcome, proto::Marshal(in));
}

// w*N for a code: the share that puts the dialler's K at infinity.
std::string MaskOfServer(const std::string& code) {
  EC_GROUP* g = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
  std::array<uint8_t, 33> n_raw{};
  EXPECT_TRUE(Unhex("03d8bbd6c639c62937b04d997f38c3770719c629d7014d49a24b4f98baa1292b49", n_raw));
  EC_POINT* n = EC_POINT_new(g);
  EC_POINT_oct2point(g, n, n_raw.data(), n_raw.size(), nullptr);
  const SpakeScalar w = CodeScalar(code);
  BIGNUM* wb = BN_bin2bn(w.data(), static_cast<int>(w.size()), nullptr);
  EC_POINT* p = EC_POINT_new(g);
  EC_POINT_mul(g, p, nullptr, n, wb, nullptr);
  SpakePoint out{};
  EC_POINT_point2oct(g, p, POINT_CONVERSION_UNCOMPRESSED, out.data(), out.size(), nullptr);
  EC_POINT_free(p);
  EC_POINT_free(n);
  BN_free(wb);
  EC_GROUP_free(g);
  return Hex(out);
}

TEST(Handshake, DiallerChecksTheAnswer) {
  const std::string group_key = ModeKey("group", "", kGroupKey);
  // A code exchange done right, then `welcome` made from its outcome.
  auto code_then = [](std::function<std::vector<proto::Msg>(const SpakeOutcome&)> welcome) {
    return [welcome](Conn& c, const proto::Intro& hello) {
      auto out = AnswerCode(c, hello, "4821");
      if (!out) return std::vector<proto::Msg>{};
      return welcome(*out);
    };
  };
  struct Case {
    std::string name;
    Auth auth;
    ScriptedServer::Reply reply;
    const base::ErrorId* want;  // null: success
  } cases[] = {
      {"code exchange and welcome", CodeAuth("4821"),
       code_then([](const SpakeOutcome& o) { return std::vector{WelcomeWithProof(Hex(o.cb))}; }), nullptr},
      {"welcome without group key after a code", CodeAuth("4821"),
       code_then([](const SpakeOutcome& o) { return std::vector{WelcomeWithProof(Hex(o.cb), false)}; }), &kErrProtocol},
      {"welcome without group key after a group dial", GroupAuth("grp", kGroupKey),
       [&](Conn& c, const proto::Intro&) { return std::vector{Welcome(c, group_key, false)}; }, nullptr},
      {"server confirmation of another exchange", CodeAuth("4821"),
       code_then([](const SpakeOutcome&) { return std::vector{WelcomeWithProof(std::string(64, 'a'))}; }),
       &kErrServerProof},
      {"server confirmation echoes the client's", CodeAuth("4821"),
       code_then([](const SpakeOutcome& o) { return std::vector{WelcomeWithProof(Hex(o.ca))}; }), &kErrServerProof},
      {"server with another code", CodeAuth("4821"),
       [](Conn& c, const proto::Intro& hello) {
         auto out = AnswerCode(c, hello, "1111");
         return out ? std::vector{WelcomeWithProof(Hex(out->cb))} : std::vector<proto::Msg>{};
       },
       &kErrServerProof},
      {"server share w*N: K at infinity", CodeAuth("4821"),
       [](Conn& c, const proto::Intro& hello) {
         AnswerCode(c, hello, "4821", MaskOfServer("4821"));
         return std::vector{WelcomeWithProof(std::string(64, 'a'))};
       },
       &kErrServerProof},
      {"server share compressed", CodeAuth("4821"),
       [](Conn& c, const proto::Intro& hello) {
         AnswerCode(c, hello, "4821", "03d8bbd6c639c62937b04d997f38c3770719c629d7014d49a24b4f98baa1292b49");
         return std::vector<proto::Msg>{};
       },
       &kErrProtocol},
      {"welcome in place of the share", CodeAuth("4821"),
       [&](Conn& c, const proto::Intro&) { return std::vector{Welcome(c, group_key, true)}; }, &kErrProtocol},
      {"bad code after the confirmation", CodeAuth("4821"),
       code_then([](const SpakeOutcome&) { return std::vector{Bytes(proto::TBye, "bad-code")}; }), &kErrBadCode},
      {"welcome of another program", CodeAuth("4821"),
       code_then([](const SpakeOutcome& o) { return std::vector{WelcomeWithProof(Hex(o.cb), true, "other")}; }),
       &kErrProtocol},
      {"welcome not JSON", CodeAuth("4821"),
       code_then([](const SpakeOutcome&) { return std::vector{Bytes(proto::TWelcome, "[")}; }), &kErrProtocol},
      {"welcome to an invitation",
       [] {
         Auth a;
         a.mode = "invite";
         return a;
       }(),
       [&](Conn& c, const proto::Intro&) { return std::vector{Welcome(c, ModeKey("invite", "", ""), true)}; },
       &kErrProtocol},
      {"other frame", CodeAuth("4821"),
       [&](Conn&, const proto::Intro&) { return std::vector{Bytes(proto::TInfo, "{}")}; }, &kErrProtocol},
      {"pause", GroupAuth("grp", kGroupKey),
       [&](Conn&, const proto::Intro&) { return std::vector{Bytes(proto::TBye, "pause")}; }, &kErrPaused},
      {"denied", GroupAuth("grp", kGroupKey),
       [&](Conn&, const proto::Intro&) { return std::vector{Bytes(proto::TBye, "denied")}; }, &kErrDenied},
      {"timeout", GroupAuth("grp", kGroupKey),
       [&](Conn&, const proto::Intro&) { return std::vector{Bytes(proto::TBye, "timeout")}; }, &kErrNoAnswer},
      {"another text", GroupAuth("grp", kGroupKey),
       [&](Conn&, const proto::Intro&) { return std::vector{Bytes(proto::TBye, "gone fishing\x1b[2J")}; },
       &kErrRefused},
  };
  for (const Case& c : cases) {
    ScriptedServer server(c.reply);
    auto dialed = Dial({}, server.Addr(), c.auth, MakeIntro("client", "cid"), Fast());
    if (c.want == nullptr) {
      EXPECT_TRUE(dialed) << c.name << ": " << dialed.error().Text();
    } else {
      ASSERT_FALSE(dialed) << c.name;
      EXPECT_TRUE(dialed.error().Is(*c.want)) << c.name << ": " << dialed.error().Text();
    }
  }
}

TEST(Handshake, RefusalTextIsShownCleaned) {
  base::Error e = ErrorForWord("gone fishing\x1b[2J");
  EXPECT_TRUE(e.Is(kErrRefused));
  EXPECT_NE(e.Text().find("gone fishing"), std::string::npos) << e.Text();
  EXPECT_EQ(e.Text().find('\x1b'), std::string::npos) << "control characters are removed";
  base::Error empty = ErrorForWord("");
  EXPECT_TRUE(empty.Is(kErrRefused));
  EXPECT_EQ(empty.Text().back(), ' ') << "nothing after the colon: '" << empty.Text() << "'";
  for (const base::ErrorId* id : {&kErrBadCode, &kErrNeedCode, &kErrVersion, &kErrDenied, &kErrNoAnswer, &kErrPaused,
                                  &kErrInvited, &kErrBusy, &kErrFull}) {
    EXPECT_TRUE(ErrorForWord(WordOf(*id)).Is(*id)) << WordOf(*id);
  }
  EXPECT_TRUE(WordOf(kErrServerProof).empty());
  EXPECT_TRUE(WordOf(kErrProtocol).empty());
}

// What the dialler puts in its hello, mode by mode: the product word, protocol
// 5, the mode, the scan flag only with a code, Auth's group only in mode
// "group", never a group key, and the client proof bound to the session.
TEST(Handshake, HelloCarriesTheModeAndTheProof) {
  struct Case {
    std::string mode;
    std::string secret;
    std::string key;  // the proof key as every build writes it
    bool want_scan;
    std::string want_group;
  } cases[] = {
      {"code", "48 21", "", true, "mine"},
      {"pass", "Ab3-x", "kestrelpass-pass:Ab3-x", false, "mine"},
      {"group", "", std::string("kestrelpass-group:") + kGroupKey, false, "grp"},
      {"invite", "", "kestrelpass-invite", false, "mine"},
      {"request", "", "kestrelpass-request", false, "mine"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    std::promise<std::pair<proto::Intro, std::string>> seen;  // the hello and the proof it should carry
    ScriptedServer server([&](Conn& conn, const proto::Intro& hello) {
      seen.set_value({hello, IndependentProof(c.key, "client", conn.ExportedKey())});
      return std::vector{Bytes(proto::TBye, "denied")};
    });
    Auth auth;
    auth.mode = c.mode;
    auth.code = c.secret;
    auth.group = "grp";
    auth.group_key = kGroupKey;
    auth.scan = true;
    proto::Intro intro = MakeIntro("client", "cid", "mine");
    intro.app = "other";
    intro.proto = 4;
    intro.manual = true;
    intro.group_key = "must not travel";
    auto dialed = Dial({}, server.Addr(), auth, intro, Fast());
    ASSERT_FALSE(dialed);
    EXPECT_TRUE(dialed.error().Is(kErrDenied)) << dialed.error().Text();
    auto [hello, want_proof] = seen.get_future().get();
    EXPECT_EQ(hello.app, "kestrelpass");
    EXPECT_EQ(hello.proto, 5);
    EXPECT_EQ(hello.auth, c.mode);
    EXPECT_EQ(hello.scan, c.want_scan);
    EXPECT_EQ(hello.group, c.want_group);
    EXPECT_EQ(hello.group_key, "");
    EXPECT_TRUE(hello.manual);
    EXPECT_EQ(hello.name, "client");
    if (c.mode == "code") {
      // No proof keyed by the code: a share that tells nothing about it.
      EXPECT_EQ(hello.proof, "");
      EXPECT_EQ(hello.spake.size(), 130u);
      EXPECT_TRUE(ParseSpakeHex(hello.spake)) << hello.spake;
    } else {
      EXPECT_EQ(hello.proof, want_proof);
      EXPECT_EQ(hello.spake, "");
    }
    // A request commits to its nonce; no other mode carries a commitment.
    std::array<uint8_t, 32> commit{};
    EXPECT_EQ(Unhex(hello.commit, commit), c.mode == "request") << hello.commit;
  }
}

// What the accepting side answers, checked by a client written apart from
// Dial: the exporter value under the protocol's label, a client proof made
// from the literal texts, and the welcome's proof, group and group key.
TEST(Handshake, WelcomeCarriesTheGroupKeyOnlyWhenPairing) {
  // A group this computer left for another one's, still kept for the
  // computers saved with it.
  const std::string kept_key(64, 'e');
  struct Case {
    std::string mode;
    std::string key;
    bool gets_group_key;
    std::string group = "grp";  // the group the hello proves
  } cases[] = {
      {"pass", "kestrelpass-pass:Ab3-x", true},
      {"group", std::string("kestrelpass-group:") + kGroupKey, false},
      {"group", "kestrelpass-group:" + kept_key, false, "old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode + " " + c.group);
    Keys keys = ServerKeys();
    keys.group = "grp";
    keys.passes = [](const std::string&) { return std::vector<std::string>{"zz9", "Ab3-x"}; };
    keys.group_key_for = [&](const std::string& g) { return g == "old" ? kept_key : std::string(); };
    OneServer server(keys);
    RawClient raw(static_cast<uint16_t>(std::stoi(server.Addr().substr(10))));
    ASSERT_TRUE(raw.Handshake());
    proto::Intro hello = MakeIntro("client", "cid", c.group);
    hello.app = "kestrelpass";
    hello.proto = 5;
    hello.auth = c.mode;
    hello.proof = IndependentProof(c.key, "client", raw.ExportedKey());
    ASSERT_TRUE(raw.WriteMsg(Bytes(proto::THello, proto::Marshal(hello))));
    auto answer = raw.ReadMsg();
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->type, proto::TWelcome) << answer->data;
    auto welcome = proto::ParseIntro(answer->data);
    ASSERT_TRUE(welcome);
    EXPECT_EQ(welcome->app, "kestrelpass");
    EXPECT_EQ(welcome->proto, 5);
    EXPECT_EQ(welcome->group, "grp");
    EXPECT_EQ(welcome->group_key, c.gets_group_key ? kGroupKey : "");
    EXPECT_EQ(welcome->proof, IndependentProof(c.key, "server", raw.ExportedKey()));
    Accepted acc = server.Result();
    ASSERT_TRUE(acc.ok()) << acc.error->Text();
    EXPECT_EQ(acc.mode, c.mode);
  }
}

// The words on the wire and the error each stands for on the dialling side.
TEST(Handshake, RejectionWordsAndTheirErrors) {
  struct Case {
    const char* word;
    const base::ErrorId* id;
    const char* text;  // Korean source text
  } cases[] = {
      {"bad-code", &kErrBadCode, "연결 코드가 일치하지 않습니다"},
      {"need-code", &kErrNeedCode, "처음 연결하는 PC라 연결 코드가 필요합니다"},
      {"version", &kErrVersion, "KestrelPass 버전이 서로 맞지 않습니다. 양쪽을 같은 버전으로 맞춰 주세요"},
      {"denied", &kErrDenied, "상대 PC에서 연결을 거절했습니다"},
      {"timeout", &kErrNoAnswer, "상대 PC에서 응답하지 않았습니다(허용 시간 초과)"},
      {"pause", &kErrPaused, "상대 PC에서 연결을 끊어 두었습니다. 그 PC에서 [연결]을 누르세요"},
      {"invited", &kErrInvited, "상대 PC 화면에 연결 코드 입력 창을 띄웠습니다"},
      {"busy", &kErrBusy, "상대 PC가 방금 받은 연결 요청을 처리하는 중입니다. 잠시 뒤 다시 시도하세요"},
      {"full", &kErrFull, "상대 PC가 이미 다른 PC와 연결되어 있습니다. 그 PC에서 먼저 연결을 끊으세요"},
      {"", &kErrServerProof, "상대 PC 인증에 실패했습니다 (연결 코드가 다르거나 보안 위험)"},
      {"", &kErrProtocol, "KestrelPass 통신 형식이 아닙니다"},
      {"", &kErrRequestCancelled, "요청한 PC에서 취소했습니다"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(WordOf(*c.id), c.word);
    EXPECT_EQ(ErrorOf(*c.id).Text(), i18n::T(c.text));
    if (*c.word != '\0') {
      EXPECT_TRUE(ErrorForWord(c.word).Is(*c.id));
    }
  }
  // "cancel" goes only toward the accepting side; coming back it is just a text.
  base::Error cancel = ErrorForWord("cancel");
  EXPECT_TRUE(cancel.Is(kErrRefused));
  EXPECT_EQ(cancel.Text(), base::Sprintf(i18n::T("상대 PC가 연결을 거부했습니다: %s"), "cancel"));
  EXPECT_TRUE(ErrorForWord("Bad-Code").Is(kErrRefused)) << "words are matched exactly";
}

TEST(Handshake, ProtocolTimeLimits) {
  const Timing t;
  EXPECT_EQ(t.connect, 4s);
  EXPECT_EQ(t.keep_alive, 15s);
  EXPECT_EQ(t.handshake, 10s);
  EXPECT_EQ(t.request, 70s);
  EXPECT_EQ(t.approval, 60s);
  EXPECT_EQ(t.approval_poll, 250ms);
  EXPECT_EQ(t.bad_code_delay, 1s);
  EXPECT_EQ(t.write, 5s);
  EXPECT_EQ(kSendBuffer, 131072);
}

}  // namespace
}  // namespace netx
