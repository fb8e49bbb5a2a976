// Connection requests (the accepting user's approval) and a relay in the
// middle of the link.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "netx/conn_internal.h"
#include "netx/dial.h"
#include "netx/fixed_text.h"
#include "netx/netx_errors.h"
#include "netx/proof.h"
#include "netx/steps.h"
#include "test_util.h"

namespace netx {
namespace {

using namespace netx::testing;

constexpr char kGroupKey[] = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// The user's side of a request: records the question, answers when told, and
// gives up when the handshake cancels the question.
struct User {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Request> asked;
  std::optional<bool> answer;
  bool cancelled = false;

  bool Approve(const Request& r) {
    // Registered before the lock is taken and ended after it is let go:
    // the callback takes the lock, runs at once if the cancel came first,
    // and its end waits for a run on another thread.
    std::stop_callback on_cancel(r.cancelled, [this] {
      std::lock_guard g(mu);
      cancelled = true;
      cv.notify_all();
    });
    std::unique_lock l(mu);
    asked = r;
    cv.notify_all();
    cv.wait(l, [&] { return answer.has_value() || cancelled; });
    return answer.value_or(false);
  }
  void Answer(bool yes) {
    std::lock_guard l(mu);
    answer = yes;
    cv.notify_all();
  }
  bool WaitAsked() {
    std::unique_lock l(mu);
    return cv.wait_for(l, 5s, [&] { return asked.has_value(); });
  }
  bool Cancelled() {
    std::lock_guard l(mu);
    return cancelled;
  }
};

Keys KeysFor(User& user) {
  Keys k;
  k.code = "4821";
  k.group = "grp";
  k.group_key = kGroupKey;
  k.approve = [&user](const Request& r) { return user.Approve(r); };
  return k;
}

Auth RequestAuth(std::string* check) {
  Auth a;
  a.mode = "request";
  a.on_check = [check](const std::string& c) { *check = c; };
  return a;
}

// Sends a request hello by hand over `raw`'s TLS session, with its
// commitment, reveals the nonce when the accepting side has sent its own, and
// waits until the accepting side asks its user.
void AskOverRaw(RawClient& raw, User& user) {
  ASSERT_TRUE(raw.Handshake());
  const Nonce nonce = NewNonce();
  proto::Intro in = MakeIntro("asker", "aid");
  in.app = "kestrelpass";
  in.proto = 5;
  in.auth = "request";
  in.commit = Hex(NonceCommit(nonce));
  ASSERT_TRUE(raw.WriteMsg(Bytes(proto::THello, proto::Marshal(in))));
  auto theirs = raw.ReadMsg();
  ASSERT_TRUE(theirs);
  ASSERT_TRUE(StepOf(*theirs));
  proto::Step reveal;
  reveal.reveal = Hex(nonce);
  ASSERT_TRUE(raw.WriteMsg(StepMsg(reveal)));
  ASSERT_TRUE(user.WaitAsked());
}

TEST(Request, ApprovedWithTheSameCheckNumber) {
  User user;
  OneServer server(KeysFor(user));
  std::string check;
  std::jthread answer([&] {
    if (user.WaitAsked()) user.Answer(true);
  });
  auto dialed = Dial({}, server.Addr(), RequestAuth(&check), MakeIntro("asker", "aid"), Fast());
  ASSERT_TRUE(dialed) << dialed.error().Text();
  Accepted acc = server.Result();
  ASSERT_TRUE(acc.ok());
  EXPECT_EQ(acc.mode, "request");
  EXPECT_EQ(dialed->peer.group_key, kGroupKey);
  ASSERT_TRUE(user.asked);
  EXPECT_EQ(user.asked->name, "asker");
  EXPECT_EQ(user.asked->ip, "127.0.0.1");
  EXPECT_EQ(check.size(), 7u);
  EXPECT_EQ(user.asked->check, check);
}

TEST(Request, DeniedUnansweredOrRefusedUnasked) {
  struct Case {
    std::string name;
    int answer;  // 1 yes, 0 no, -1 never
    bool with_approve;
    bool can_try;
    const base::ErrorId* want;
  } cases[] = {
      {"denied", 0, true, true, &kErrDenied},
      {"unanswered", -1, true, true, &kErrNoAnswer},
      {"no one to ask", -1, false, true, &kErrDenied},
      {"throttled", 1, true, false, &kErrDenied},
  };
  for (const Case& c : cases) {
    User user;
    Keys keys = KeysFor(user);
    if (!c.with_approve) keys.approve = nullptr;
    keys.can_try = [&] { return c.can_try; };
    Timing t = Fast();
    // A short wait only where nobody answers; where the user answers, the
    // answer must not lose a race with the limit on a slow machine.
    t.approval = c.answer == -1 ? 300ms : testing_wait::Scaled(5s);
    OneServer server(keys, t);
    std::jthread answer([&] {
      if (c.answer >= 0 && c.with_approve && c.can_try && user.WaitAsked()) user.Answer(c.answer == 1);
    });
    std::string check;
    auto dialed = Dial({}, server.Addr(), RequestAuth(&check), MakeIntro("asker", "aid"), t);
    ASSERT_FALSE(dialed) << c.name;
    EXPECT_TRUE(dialed.error().Is(*c.want)) << c.name << ": " << dialed.error().Text();
    Accepted acc = server.Result();
    EXPECT_TRUE(acc.error && acc.error->Is(*c.want)) << c.name;
    if (c.answer == -1 && c.with_approve) {
      EXPECT_TRUE(user.Cancelled()) << c.name << ": the question is withdrawn";
    }
    if (!c.with_approve || !c.can_try) {
      EXPECT_FALSE(user.asked) << c.name;
    }
  }
}

TEST(Request, RequesterCancels) {
  User user;
  Timing t = Fast();
  t.approval = 20s;  // only the cancel can end this wait in time
  t.request = 30s;
  OneServer server(KeysFor(user), t);
  std::stop_source stop;
  std::jthread canceller([&] {
    if (user.WaitAsked()) stop.request_stop();
  });
  std::string check;
  auto dialed = Dial(stop.get_token(), server.Addr(), RequestAuth(&check), MakeIntro("asker", "aid"), t);
  ASSERT_FALSE(dialed);
  EXPECT_TRUE(dialed.error().Is(kErrCancelled)) << dialed.error().Text();
  Accepted acc = server.Result();
  ASSERT_TRUE(acc.error);
  EXPECT_TRUE(acc.error->Is(kErrRequestCancelled)) << acc.error->Text();
  EXPECT_TRUE(user.Cancelled());
  ASSERT_TRUE(acc.peer);
}

TEST(Request, RequesterVanishes) {
  User user;
  Timing t = Fast();
  t.approval = 20s;
  OneServer server(KeysFor(user), t);
  RawClient raw(static_cast<uint16_t>(std::stoi(server.Addr().substr(10))));
  ASSERT_NO_FATAL_FAILURE(AskOverRaw(raw, user));
  raw.CloseNow();
  Accepted acc = server.Result();
  ASSERT_TRUE(acc.error);
  EXPECT_FALSE(acc.error->Is(kErrNoAnswer));
  EXPECT_FALSE(acc.error->Is(kErrDenied));
  EXPECT_TRUE(user.Cancelled());
}

// Frames that arrive in pieces, or packed together, while the accepting side
// polls for its user's answer, are read whole and in step.
TEST(Request, FramesDuringTheWaitStayInStep) {
  for (bool packed : {false, true}) {
    User user;
    Timing t = Fast();
    t.approval = 20s;
    OneServer server(KeysFor(user), t);
    RawClient raw(static_cast<uint16_t>(std::stoi(server.Addr().substr(10))));
    ASSERT_NO_FATAL_FAILURE(AskOverRaw(raw, user));

    std::string info, bye;
    ASSERT_TRUE(proto::Append(info, Bytes(proto::TInfo, R"({"note":")" + std::string(300, 'x') + R"("})")));
    ASSERT_TRUE(proto::Append(bye, Bytes(proto::TBye, "cancel")));
    if (packed) {
      ASSERT_TRUE(raw.WriteRaw(info + bye));
    } else {
      // Several polls pass between the two halves of a frame.
      ASSERT_TRUE(raw.WriteRaw(info.substr(0, 5)));
      std::this_thread::sleep_for(t.approval_poll * 6);
      ASSERT_TRUE(raw.WriteRaw(info.substr(5)));
      std::this_thread::sleep_for(t.approval_poll * 3);
      ASSERT_TRUE(raw.WriteRaw(bye));
    }
    Accepted acc = server.Result();
    ASSERT_TRUE(acc.error);
    EXPECT_TRUE(acc.error->Is(kErrRequestCancelled)) << (packed ? "packed: " : "split: ") << acc.error->Text();
  }
}

// A requester that starts a frame and never finishes it cannot keep the
// question open past its time: the wait ends as an unanswered request, with
// the word "timeout".
TEST(Request, UnfinishedFrameEndsAsUnanswered) {
  User user;
  Timing t = Fast();
  t.approval = 300ms;
  OneServer server(KeysFor(user), t);
  RawClient raw(static_cast<uint16_t>(std::stoi(server.Addr().substr(10))));
  ASSERT_NO_FATAL_FAILURE(AskOverRaw(raw, user));
  ASSERT_TRUE(raw.WriteRaw(std::string("\x00\x09\x0c\x00", 4)));  // a move frame cut short
  auto answer = raw.ReadMsg();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->type, proto::TBye);
  EXPECT_EQ(answer->data, "timeout");
  Accepted acc = server.Result();
  ASSERT_TRUE(acc.error);
  EXPECT_TRUE(acc.error->Is(kErrNoAnswer)) << acc.error->Text();
  EXPECT_TRUE(user.Cancelled());
}

// Terminates TLS from the dialler with its own certificate, opens its own TLS
// session to the real acceptor, and forwards every frame both ways.
class Relay {
 public:
  explicit Relay(std::string target) : target_(std::move(target)) {
    listener_ = std::move(*Listener::Listen("127.0.0.1", 0));
    tls_ = *NewServerTLSConfig();
    thread_ = std::jthread([this](std::stop_token stop) { Run(stop); });
  }
  std::string Addr() const { return "127.0.0.1:" + std::to_string(listener_.Port()); }
  std::atomic<int> forwarded{0};

 private:
  void Run(std::stop_token stop) {
    auto in = listener_.Accept(stop, 15s);
    if (!in) return;
    auto front = ConnAccess::Server(std::move(*in), tls_, std::nullopt, stop, Fast());
    if (!front) return;
    auto hp = SplitHostPort(target_);
    auto out = Socket::Connect(hp->first, hp->second, 2s, 15s, stop);
    if (!out) return;
    auto client_tls = clientTLSConfig();
    auto back = ConnAccess::Client(std::move(*out), *client_tls, std::nullopt, stop, Fast());
    if (!back) return;
    Conn& f = **front;
    Conn& b = **back;
    auto pump = [this](Conn& from, Conn& to) {
      for (;;) {
        auto m = from.Read();
        if (!m || !to.WriteMsgs(std::span<const proto::Msg>(&*m, 1))) break;
        ++forwarded;
      }
      from.Close();
      to.Close();
    };
    std::jthread up([&] { pump(f, b); });
    pump(b, f);
  }

  std::string target_;
  Listener listener_;
  TLSConfig tls_;
  std::jthread thread_;
};

TEST(Relay, FailsEveryProof) {
  struct Case {
    std::string name;
    Auth auth;
    const base::ErrorId* want;
  } cases[] = {
      {"code",
       [] {
         Auth a;
         a.mode = "code";
         a.code = "4821";
         return a;
       }(),
       &kErrBadCode},
      {"group",
       [] {
         Auth a;
         a.mode = "group";
         a.group = "grp";
         a.group_key = kGroupKey;
         return a;
       }(),
       &kErrNeedCode},
  };
  for (const Case& c : cases) {
    User user;
    OneServer server(KeysFor(user));
    Relay relay(server.Addr());
    auto dialed = Dial({}, relay.Addr(), c.auth, MakeIntro("client", "cid"), Fast());
    ASSERT_FALSE(dialed) << c.name;
    EXPECT_TRUE(dialed.error().Is(*c.want)) << c.name << ": " << dialed.error().Text();
    EXPECT_GE(relay.forwarded.load(), 1) << c.name << ": the hello did pass through the relay";
    server.Result();
  }
}

TEST(Relay, CheckNumbersDiffer) {
  User user;
  OneServer server(KeysFor(user));
  Relay relay(server.Addr());
  std::string check;
  std::jthread answer([&] {
    if (user.WaitAsked()) user.Answer(true);
  });
  auto dialed = Dial({}, relay.Addr(), RequestAuth(&check), MakeIntro("asker", "aid"), Fast());
  // The users would see two numbers; the request proof binds nothing, so
  // comparing them is what stops the relay. The relay cannot make them
  // agree: the dialler committed to its nonce before the relay saw the
  // acceptor's.
  ASSERT_TRUE(user.asked);
  EXPECT_EQ(check.size(), 7u);
  EXPECT_NE(user.asked->check, check);
  // Even an approval does not let the relay through: the welcome's proof is
  // bound to the other session.
  ASSERT_FALSE(dialed);
  EXPECT_TRUE(dialed.error().Is(kErrServerProof)) << dialed.error().Text();
  server.Result();
}

}  // namespace
}  // namespace netx
