// The pairing handshakes message by message, with a dialler written by hand
// on raw TLS: how the accepting side judges code confirmations (and counts
// wrong ones), the committed nonces of a request, and hellos of the earlier
// handshake.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>
#include <openssl/sha.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <vector>

#include "netx/conn_internal.h"
#include "netx/dial.h"
#include "netx/fixed_text.h"
#include "netx/netx_errors.h"
#include "netx/spake2.h"
#include "netx/steps.h"
#include "test_util.h"

namespace netx {
namespace {

using namespace netx::testing;

constexpr char kGroupKey[] = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// The accepting side's callbacks with the node's rules in small: an address
// is blocked after `block_after` wrong codes, and the code may be renewed.
struct Book {
  std::mutex mu;
  int fails = 0;
  int follow_ups = 0;
  int block_after = 1000;
  std::string code_now = "4821";
  bool asked = false;
  std::string check;

  Keys MakeKeys() {
    Keys k;
    k.code = "4821";
    k.group = "grp";
    k.group_key = kGroupKey;
    k.can_try = [this] {
      std::lock_guard l(mu);
      return fails < block_after;
    };
    k.code_now = [this] {
      std::lock_guard l(mu);
      return code_now;
    };
    k.failed = [this](const std::string&, bool) -> FailFollowUp {
      std::lock_guard l(mu);
      ++fails;
      return [this] {
        std::lock_guard l2(mu);
        ++follow_ups;
      };
    };
    k.approve = [this](const Request& r) {
      std::lock_guard l(mu);
      asked = true;
      check = r.check;
      return true;
    };
    return k;
  }
  int Fails() {
    std::lock_guard l(mu);
    return fails;
  }
  int FollowUps() {
    std::lock_guard l(mu);
    return follow_ups;
  }
  bool Asked() {
    std::lock_guard l(mu);
    return asked;
  }
  std::string Check() {
    std::lock_guard l(mu);
    return check;
  }
  void Renew(std::string code) {
    std::lock_guard l(mu);
    code_now = std::move(code);
  }
};

// Accepts `n` connections, each handshake on a thread of its own, all with
// the same keys; a successful one is answered with the welcome.
class ManyServer {
 public:
  ManyServer(Keys keys, int n, Timing timing = Fast()) : keys_(std::move(keys)), timing_(timing) {
    listener_ = std::move(*Listener::Listen("127.0.0.1", 0));
    tls_ = *NewServerTLSConfig();
    results_.resize(static_cast<size_t>(n));
    accept_ = std::jthread([this, n](std::stop_token stop) {
      for (int i = 0; i < n; ++i) {
        auto sock = listener_.Accept(stop, timing_.keep_alive);
        if (!sock) return;
        workers_.emplace_back([this, i, s = std::move(*sock)](std::stop_token st) mutable {
          Accepted acc = ServerHandshake(std::move(s), tls_, keys_, timing_, st);
          if (acc.ok()) {
            auto sent = acc.conn->SendWelcome(MakeIntro("server", "sid", "grp"), acc.mode, keys_);
            if (!sent) acc.error = sent.error();
          }
          std::lock_guard l(mu_);
          results_[static_cast<size_t>(i)] = std::move(acc);
        });
      }
    });
  }
  ~ManyServer() {
    accept_.request_stop();
    if (accept_.joinable()) accept_.join();
    workers_.clear();
  }
  uint16_t Port() const { return listener_.Port(); }
  std::string Addr() const { return "127.0.0.1:" + std::to_string(Port()); }
  // Every result, once every handshake has ended.
  std::vector<Accepted> Results() {
    accept_.join();
    for (std::jthread& w : workers_) w.join();
    return std::move(results_);
  }

 private:
  Keys keys_;
  Timing timing_;
  Listener listener_;
  TLSConfig tls_;
  std::mutex mu_;
  std::vector<Accepted> results_;
  std::vector<std::jthread> workers_;
  std::jthread accept_;
};

proto::Intro HelloIntro(std::string_view mode) {
  proto::Intro in = MakeIntro("client", "cid");
  in.app = "kestrelpass";
  in.proto = 5;
  in.auth = std::string(mode);
  return in;
}

proto::Msg StepWith(std::string proto::Step::*field, std::string value) {
  proto::Step s;
  s.*field = std::move(value);
  return StepMsg(std::move(s));
}

// A code dialler written by hand, so a test can choose every message.
class HandDialler {
 public:
  explicit HandDialler(uint16_t port) : raw_(port) {}

  // TLS, then a hello with this dialler's share of `code`, or with `share`
  // in its place when given.
  void Hello(const std::string& code, std::optional<std::string> share = std::nullopt) {
    ASSERT_TRUE(raw_.Connected());
    ASSERT_TRUE(raw_.Handshake());
    auto party = Spake2::Start(SpakeRole::kA, kSpakeClientId, kSpakeServerId, CodeScalar(code));
    ASSERT_TRUE(party);
    party_.emplace(std::move(*party));
    proto::Intro in = HelloIntro("code");
    in.spake = share ? *share : Hex(party_->Share());
    ASSERT_TRUE(raw_.WriteMsg(Bytes(proto::THello, proto::Marshal(in))));
  }
  // Reads the accepting side's share and derives this side's keys from it.
  void ReadShare() {
    auto m = raw_.ReadMsg();
    ASSERT_TRUE(m);
    ASSERT_EQ(m->type, proto::THello) << m->data;
    auto step = proto::ParseStep(m->data);
    ASSERT_TRUE(step);
    EXPECT_EQ(m->data, R"({"app":"kestrelpass","proto":5,"spake":")" + step->spake + R"("})");
    auto y = ParseSpakeHex(step->spake);
    ASSERT_TRUE(y);
    keys_ = party_->Finish(*y, raw_.ExportedKey());
    ASSERT_TRUE(keys_);
  }
  std::string RightConfirm() const { return Hex(keys_->ca); }
  std::string ServerConfirm() const { return Hex(keys_->cb); }
  bool Send(const proto::Msg& m) { return raw_.WriteMsg(m); }
  bool Confirm(std::string hex) { return Send(StepWith(&proto::Step::confirm, std::move(hex))); }
  std::optional<proto::Msg> Read() { return raw_.ReadMsg(); }
  void Close() { raw_.CloseNow(); }

 private:
  RawClient raw_;
  std::optional<Spake2> party_;
  std::optional<SpakeOutcome> keys_;
};

// w*M for a code: the one share whose K on the accepting side is the point
// at infinity.
std::string MaskOnly(const std::string& code) {
  EC_GROUP* g = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
  std::array<uint8_t, 33> m_raw{};
  EXPECT_TRUE(Unhex("02886e2f97ace46e55ba9dd7242579f2993b64e16ef3dcab95afd497333d8fa12f", m_raw));
  EC_POINT* m = EC_POINT_new(g);
  EC_POINT_oct2point(g, m, m_raw.data(), m_raw.size(), nullptr);
  const SpakeScalar w = CodeScalar(code);
  BIGNUM* wb = BN_bin2bn(w.data(), static_cast<int>(w.size()), nullptr);
  EC_POINT* p = EC_POINT_new(g);
  EC_POINT_mul(g, p, nullptr, m, wb, nullptr);
  SpakePoint out{};
  EC_POINT_point2oct(g, p, POINT_CONVERSION_UNCOMPRESSED, out.data(), out.size(), nullptr);
  EC_POINT_free(p);
  EC_POINT_free(m);
  BN_free(wb);
  EC_GROUP_free(g);
  return Hex(out);
}

TEST(CodePairing, RightConfirmationGetsTheWelcomeWithTheServerConfirmation) {
  Book book;
  ManyServer server(book.MakeKeys(), 1);
  HandDialler d(server.Port());
  ASSERT_NO_FATAL_FAILURE(d.Hello("48 21"));
  ASSERT_NO_FATAL_FAILURE(d.ReadShare());
  ASSERT_TRUE(d.Confirm(d.RightConfirm()));
  auto welcome = d.Read();
  ASSERT_TRUE(welcome);
  ASSERT_EQ(welcome->type, proto::TWelcome) << welcome->data;
  auto intro = proto::ParseIntro(welcome->data);
  ASSERT_TRUE(intro);
  EXPECT_EQ(intro->proof, d.ServerConfirm());
  EXPECT_EQ(intro->group_key, kGroupKey);
  EXPECT_TRUE(intro->spake.empty());
  auto results = server.Results();
  ASSERT_TRUE(results[0].ok()) << results[0].error->Text();
  EXPECT_EQ(results[0].mode, "code");
  EXPECT_EQ(book.Fails(), 0);
}

// Every wrong confirmation, whatever makes it wrong, is counted, its
// follow-up run, and answered "bad-code" after the pause.
TEST(CodePairing, WrongConfirmationsAreCountedAndAnsweredLate) {
  struct Case {
    std::string name;
    std::string code;                  // the dialler's code
    std::optional<std::string> share;  // in place of its own share
    std::function<std::string(HandDialler&)> confirm;
  } cases[] = {
      {"wrong code", "1111", std::nullopt, [](HandDialler& d) { return d.RightConfirm(); }},
      {"right code, confirmation flipped", "4821", std::nullopt,
       [](HandDialler& d) {
         std::string c = d.RightConfirm();
         c[0] = c[0] == '0' ? '1' : '0';
         return c;
       }},
      {"no confirmation", "4821", std::nullopt, [](HandDialler&) { return std::string(); }},
      {"confirmation too short", "4821", std::nullopt, [](HandDialler& d) { return d.RightConfirm().substr(2); }},
      {"confirmation not hexadecimal", "4821", std::nullopt, [](HandDialler&) { return std::string(64, 'x'); }},
      {"share w*M: K at infinity", "4821", MaskOnly("4821"), [](HandDialler&) { return std::string(64, '0'); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Book book;
    Timing t = Fast();
    t.bad_code_delay = 150ms;
    ManyServer server(book.MakeKeys(), 1, t);
    HandDialler d(server.Port());
    ASSERT_NO_FATAL_FAILURE(d.Hello(c.code, c.share));
    // The answer to the hello is a share, whatever the dialler's share was.
    ASSERT_NO_FATAL_FAILURE(d.ReadShare());
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(d.Confirm(c.confirm(d)));
    auto answer = d.Read();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->type, proto::TBye);
    EXPECT_EQ(answer->data, "bad-code");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
    auto results = server.Results();
    EXPECT_TRUE(results[0].error && results[0].error->Is(kErrBadCode));
    EXPECT_EQ(book.Fails(), 1);
    EXPECT_EQ(book.FollowUps(), 1);
  }
}

// Connections held between share and confirmation are judged one at a time
// against the state the earlier ones left: after the third wrong code the
// address is blocked, and a right code that comes later is not compared.
TEST(CodePairing, HeldConnectionsMeetTheBlock) {
  Book book;
  book.block_after = 3;
  ManyServer server(book.MakeKeys(), 6);
  std::vector<std::unique_ptr<HandDialler>> ds;
  for (int i = 0; i < 6; ++i) {
    ds.push_back(std::make_unique<HandDialler>(server.Port()));
    ASSERT_NO_FATAL_FAILURE(ds.back()->Hello(i < 5 ? "0000" : "4821"));
    ASSERT_NO_FATAL_FAILURE(ds.back()->ReadShare());
  }
  // Five wrong confirmations at once.
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(ds[static_cast<size_t>(i)]->Confirm(ds[static_cast<size_t>(i)]->RightConfirm()));
  for (int i = 0; i < 5; ++i) {
    auto answer = ds[static_cast<size_t>(i)]->Read();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->data, "bad-code");
  }
  EXPECT_EQ(book.Fails(), 3);
  // The right code, after those three: refused, not counted.
  ASSERT_TRUE(ds[5]->Confirm(ds[5]->RightConfirm()));
  auto answer = ds[5]->Read();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->type, proto::TBye);
  EXPECT_EQ(answer->data, "bad-code");
  for (const Accepted& acc : server.Results()) EXPECT_TRUE(acc.error && acc.error->Is(kErrBadCode));
  EXPECT_EQ(book.Fails(), 3);
  EXPECT_EQ(book.FollowUps(), 3);
}

TEST(CodePairing, ConfirmationAfterTheCodeWasRenewedIsRefused) {
  Book book;
  ManyServer server(book.MakeKeys(), 1);
  HandDialler d(server.Port());
  ASSERT_NO_FATAL_FAILURE(d.Hello("4821"));
  ASSERT_NO_FATAL_FAILURE(d.ReadShare());
  book.Renew("5555");
  ASSERT_TRUE(d.Confirm(d.RightConfirm()));
  auto answer = d.Read();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->data, "bad-code");
  EXPECT_TRUE(server.Results()[0].error->Is(kErrBadCode));
  EXPECT_EQ(book.Fails(), 1);
}

// Only a confirmation is judged: a share of the wrong form, or a dialler
// that gives up after the share, costs nothing.
TEST(CodePairing, NothingCountedWithoutAConfirmation) {
  struct Case {
    std::string name;
    std::optional<std::string> share;
    std::function<void(HandDialler&)> then;  // after the accepting side's share
    const base::ErrorId* want;
  } cases[] = {
      {"compressed share", "02886e2f97ace46e55ba9dd7242579f2993b64e16ef3dcab95afd497333d8fa12f", nullptr,
       &kErrProtocol},
      {"share off the curve", "04" + std::string(128, '1'), nullptr, &kErrProtocol},
      {"share not hexadecimal", "04" + std::string(128, 'z'), nullptr, &kErrProtocol},
      {"bye after the share", std::nullopt, [](HandDialler& d) { d.Send(Bytes(proto::TBye, "")); }, &kErrClosed},
      {"closed after the share", std::nullopt, [](HandDialler& d) { d.Close(); }, nullptr},
      {"a welcome instead of a confirmation", std::nullopt,
       [](HandDialler& d) { d.Send(Bytes(proto::TWelcome, "{}")); }, &kErrProtocol},
      {"a confirmation of another program", std::nullopt,
       [](HandDialler& d) { d.Send(Bytes(proto::THello, R"({"app":"other","proto":5,"confirm":""})")); },
       &kErrProtocol},
      {"not JSON", std::nullopt, [](HandDialler& d) { d.Send(Bytes(proto::THello, "{")); }, &kErrProtocol},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Book book;
    ManyServer server(book.MakeKeys(), 1);
    HandDialler d(server.Port());
    ASSERT_NO_FATAL_FAILURE(d.Hello("4821", c.share));
    if (c.then) {
      ASSERT_NO_FATAL_FAILURE(d.ReadShare());
      c.then(d);
    }
    if (c.want == &kErrProtocol) {
      EXPECT_FALSE(d.Read()) << "no word for a protocol error";
    }
    auto results = server.Results();
    ASSERT_TRUE(results[0].error);
    if (c.want) {
      EXPECT_TRUE(results[0].error->Is(*c.want)) << results[0].error->Text();
    }
    EXPECT_EQ(book.Fails(), 0);
  }
}

// Hellos of the earlier handshake: told to update, nothing counted, nobody
// asked.
TEST(Pairing, EarlierHandshakeGetsVersion) {
  for (const char* mode : {"code", "request"}) {
    SCOPED_TRACE(mode);
    Book book;
    ManyServer server(book.MakeKeys(), 1);
    RawClient raw(server.Port());
    ASSERT_TRUE(raw.Handshake());
    proto::Intro in = HelloIntro(mode);
    in.proof = std::string(64, 'a');
    ASSERT_TRUE(raw.WriteMsg(Bytes(proto::THello, proto::Marshal(in))));
    auto answer = raw.ReadMsg();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->type, proto::TBye);
    EXPECT_EQ(answer->data, "version");
    auto results = server.Results();
    EXPECT_TRUE(results[0].error && results[0].error->Is(kErrVersion));
    EXPECT_EQ(book.Fails(), 0);
    EXPECT_FALSE(book.Asked());
  }
}

// A request dialler written by hand: its commitment, then a reveal the test
// chooses.
TEST(RequestPairing, RevealMustOpenTheCommitment) {
  Nonce nc;
  nc.fill(0xab);
  Nonce other = nc;
  other[5] ^= 0x40;
  struct Case {
    std::string name;
    std::string commit;
    std::optional<proto::Msg> reveal;  // nullopt: the dialler never sends one
    bool asked;
  } cases[] = {
      {"right reveal", Hex(NonceCommit(nc)), StepWith(&proto::Step::reveal, Hex(nc)), true},
      {"upper case reveal", Hex(NonceCommit(nc)),
       StepWith(&proto::Step::reveal, "ABABABABABABABABABABABABABABABABABABABABABABABABABABABABABABABAB"), true},
      {"tampered reveal", Hex(NonceCommit(nc)), StepWith(&proto::Step::reveal, Hex(other)), false},
      {"reveal missing", Hex(NonceCommit(nc)), StepWith(&proto::Step::confirm, Hex(nc)), false},
      {"reveal too short", Hex(NonceCommit(nc)), StepWith(&proto::Step::reveal, Hex(nc).substr(2)), false},
      {"commitment not hexadecimal", std::string(64, 'q'), std::nullopt, false},
      {"commitment too long", Hex(NonceCommit(nc)) + "00", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Book book;
    ManyServer server(book.MakeKeys(), 1);
    RawClient raw(server.Port());
    ASSERT_TRUE(raw.Handshake());
    proto::Intro in = HelloIntro("request");
    in.commit = c.commit;
    ASSERT_TRUE(raw.WriteMsg(Bytes(proto::THello, proto::Marshal(in))));
    std::string server_nonce;
    if (c.reveal) {
      auto nonce = raw.ReadMsg();
      ASSERT_TRUE(nonce);
      auto step = StepOf(*nonce);
      ASSERT_TRUE(step);
      EXPECT_EQ(nonce->data, R"({"app":"kestrelpass","proto":5,"nonce":")" + step->nonce + R"("})");
      server_nonce = step->nonce;
      ASSERT_TRUE(raw.WriteMsg(*c.reveal));
    }
    auto answer = raw.ReadMsg();
    auto results = server.Results();
    EXPECT_EQ(book.Asked(), c.asked);
    if (c.asked) {
      ASSERT_TRUE(answer);
      EXPECT_EQ(answer->type, proto::TWelcome);
      EXPECT_TRUE(results[0].ok());
      // SHA-256 of "kestrelpass-check/", the exporter value and both nonces.
      std::array<uint8_t, 32> ns{};
      ASSERT_TRUE(Unhex(server_nonce, ns));
      std::string msg = "kestrelpass-check/";
      msg.append(reinterpret_cast<const char*>(raw.ExportedKey().data()), kEkmSize);
      msg.append(reinterpret_cast<const char*>(nc.data()), nc.size());
      msg.append(reinterpret_cast<const char*>(ns.data()), ns.size());
      unsigned char d[SHA256_DIGEST_LENGTH];
      SHA256(reinterpret_cast<const unsigned char*>(msg.data()), msg.size(), d);
      const uint32_t v = (uint32_t{d[0]} << 24 | uint32_t{d[1]} << 16 | uint32_t{d[2]} << 8 | d[3]) % 1000000;
      char want[8];
      std::snprintf(want, sizeof want, "%03u %03u", v / 1000, v % 1000);
      EXPECT_EQ(book.Check(), want);
    } else {
      EXPECT_FALSE(answer) << "closed without a word";
      EXPECT_TRUE(results[0].error && results[0].error->Is(kErrProtocol)) << results[0].error->Text();
    }
  }
}

// The dialler's side of a request: it learns the check number only from the
// accepting side's nonce, and anything else in its place is refused.
TEST(RequestPairing, DiallerNeedsTheNonceFirst) {
  struct Case {
    std::string name;
    std::vector<proto::Msg> answer;
    const base::ErrorId* want;
  } cases[] = {
      {"welcome before the nonce", {Bytes(proto::TWelcome, "{}")}, &kErrProtocol},
      {"nonce not hexadecimal", {StepWith(&proto::Step::nonce, std::string(64, 'n'))}, &kErrProtocol},
      {"a share in place of the nonce", {StepWith(&proto::Step::spake, std::string(64, '1'))}, &kErrProtocol},
      {"refusal", {Bytes(proto::TBye, "denied")}, &kErrDenied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Listener listener = std::move(*Listener::Listen("127.0.0.1", 0));
    TLSConfig tls = *NewServerTLSConfig();
    std::jthread server([&](std::stop_token stop) {
      auto sock = listener.Accept(stop, 15s);
      if (!sock) return;
      auto conn = ConnAccess::Server(std::move(*sock), tls, std::chrono::steady_clock::now() + 3s, stop, Fast());
      if (!conn) return;
      (*conn)->SetReadDeadline(std::chrono::steady_clock::now() + 3s);
      if (!(*conn)->Read()) return;
      static_cast<void>((*conn)->WriteMsgs(c.answer));
      static_cast<void>((*conn)->Read());
    });
    bool told = false;
    Auth auth;
    auth.mode = "request";
    auth.on_check = [&](const std::string&) { told = true; };
    auto dialed = Dial({}, "127.0.0.1:" + std::to_string(listener.Port()), auth, MakeIntro("client", "cid"), Fast());
    ASSERT_FALSE(dialed);
    EXPECT_TRUE(dialed.error().Is(*c.want)) << dialed.error().Text();
    EXPECT_FALSE(told);
  }
}

}  // namespace
}  // namespace netx
