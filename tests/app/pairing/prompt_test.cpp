// Invitations and the code prompt between real nodes: the prompt an
// invitation opens, its refusals, a wrong and a right code, dismissal, and a
// console-mode peer that cannot show a prompt.
#include <gtest/gtest.h>

#include <functional>
#include <stop_token>
#include <thread>

#include "app/harness.h"
#include "netx/dial.h"
#include "netx/netx_errors.h"

namespace app::testing {
namespace {

// B has a group of its own; A, which has seen it, invites it, and B shows
// the prompt.
void InviteToAGroupOfItsOwn(TestNode& a, TestNode& b) {
  OwnGroup(b, "bbbbbbbbbbbbbbbb", "5678");
  a.node->Dial().Seen().Remember(FoundOf(b));
  ASSERT_TRUE(a.node->Pair().InvitePeer({}, b.node->ID()));
  ASSERT_TRUE(b.node->Pair().Prompt());
}

class Invite : public OtherGroupPeer {};

// An invitation refused while a prompt or a request is open on the other
// computer, or one was put away there a moment ago: its answer does not
// say which, and this text is true of each.
std::string busyText(const std::string& name) {
  return i18n::Tf(
      "'%s' 화면에 지금 연결 코드 입력 창이나 연결 요청이 열려 있거나 방금 닫혀서, 이 PC의 연결 코드 입력 창을 새로 "
      "띄울 수 없습니다. 그 창이 닫힌 뒤 다시 시도하거나 코드 대신 허용 요청을 보내세요",
      name);
}

TEST_F(Invite, OpensThePromptAndARightCodeLinks) {
  auto needs = a.node->Pair().InvitePeer({}, b.node->ID());
  ASSERT_TRUE(needs) << needs.error().Text();
  EXPECT_FALSE(*needs);
  EXPECT_TRUE(lines.WaitFor(i18n::Tf("'%s' 화면에 연결 코드 입력 창을 표시했습니다.", "b")));
  EXPECT_TRUE(lines.WaitFor(i18n::Tf("'%s'에서 연결을 요청했습니다.", "a")));
  EXPECT_TRUE(a.node->Pair().Invites().contains(b.node->ID()));
  auto p = b.node->Pair().Prompt();
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, (pairing::CodePrompt{"127.0.0.1:" + std::to_string(a.node->Port()), "a", "", true, "127.0.0.1",
                                     a.node->ID(), a.node->Started()}));

  // A second invitation within 5 s is answered busy.
  auto busy = a.node->Pair().InvitePeer({}, b.node->ID());
  ASSERT_FALSE(busy);
  EXPECT_TRUE(busy.error().Is(netx::kErrBusy)) << busy.error().Text();
  EXPECT_EQ(busy.error().Text(), busyText("b"));

  // A code that is no code leaves the prompt; a wrong one shows its message.
  auto bad = b.node->Pair().SubmitPrompt({}, "12", false);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), i18n::T("코드는 4자리 숫자입니다"));
  // Each wrong code counts, so that a second refusal in the same words is
  // still a change the page sees.
  for (int tries = 1; tries <= 2; ++tries) {
    ASSERT_TRUE(b.node->Pair().SubmitPrompt({}, tries == 1 ? "9999" : "9998", false));
    ASSERT_TRUE(Eventually([&] {
      auto q = b.node->Pair().Prompt();
      return q && q->Error == i18n::T("코드가 맞지 않습니다. 다시 확인해 주세요") && q->Tries == tries;
    })) << "try "
        << tries;
  }
  ASSERT_TRUE(b.node->Pair().SubmitPrompt({}, "1234", false));
  ASSERT_TRUE(Linked(a, b));
  EXPECT_FALSE(b.node->Pair().Prompt());
  EXPECT_EQ(b.node->Settings().Group(), kGroup);
}

TEST_F(Invite, DismissedPromptRefusesInvitationsForTwentySeconds) {
  ASSERT_TRUE(a.node->Pair().InvitePeer({}, b.node->ID()));
  ASSERT_TRUE(b.node->Pair().Prompt());
  ASSERT_TRUE(b.node->Pair().SubmitPrompt({}, "", false));
  EXPECT_FALSE(b.node->Pair().Prompt());
  clock.Advance(19s);
  auto busy = a.node->Pair().InvitePeer({}, b.node->ID());
  ASSERT_FALSE(busy);
  EXPECT_TRUE(busy.error().Is(netx::kErrBusy));
  EXPECT_EQ(busy.error().Text(), busyText("b"));

  clock.Advance(1s);
  auto again = a.node->Pair().InvitePeer({}, b.node->ID());
  ASSERT_TRUE(again) << again.error().Text();
  ASSERT_TRUE(b.node->Pair().Prompt());
  // Answered with a request instead: the prompt closes and b asks a.
  ASSERT_TRUE(b.node->Pair().SubmitPrompt({}, "", true));
  EXPECT_FALSE(b.node->Pair().Prompt());
  ASSERT_TRUE(Eventually([&] {
    auto out = b.node->Pair().OutRequests();
    return out.size() == 1 && out[0].key == "addr:127.0.0.1:" + std::to_string(a.node->Port());
  }));
}

TEST_F(Invite, AnotherComputersPromptKeepsInvitationsOut) {
  TestNode c("c", "c000000000000000");
  ASSERT_TRUE(c.node);
  Relay from2(b.node->Port(), "127.0.0.2");
  // c invites b from 127.0.0.2: b's prompt is for that computer now.
  netx::Auth auth;
  auth.mode = "invite";
  proto::Intro in = c.node->Self().Intro("b");
  auto r = netx::Dial({}, from2.Addr(), auth, in, FastNet());
  ASSERT_FALSE(r);
  ASSERT_TRUE(r.error().Is(netx::kErrInvited)) << r.error().Text();
  ASSERT_TRUE(b.node->Pair().Prompt());
  EXPECT_EQ(b.node->Pair().Prompt()->IP, "127.0.0.2");
  auto busy = a.node->Pair().InvitePeer({}, b.node->ID());
  ASSERT_FALSE(busy);
  EXPECT_TRUE(busy.error().Is(netx::kErrBusy));
  // Its user has a prompt of its own open, for minutes maybe: nothing says
  // that it has just received a request.
  EXPECT_EQ(busy.error().Text(), busyText("b"));
}

// A prompt that an invitation opened stands for what that computer wanted
// then. When the same computer links or starts a newer run, the old prompt
// goes, without refusing that computer as a dismissal would. An earlier run
// that discovery still remembers is no news. Node ids are public: an
// invitation, a request or a discovery reply from another address that
// carries the id neither moves the prompt there nor closes it.
TEST(InviteStale, APromptGoesWhenItsComputerMovesOn) {
  struct Nodes {
    base::FakeClock& clock;
    TestNode& a;  // invites
    TestNode& b;  // shows the prompt
  };
  struct Case {
    const char* what;
    std::function<void(Nodes&)> event;
    const char* want_ip;  // the prompt's computer afterwards; empty: no prompt
    bool invites_again;   // an invitation of a, once its 5 s have passed, opens the prompt again
  };
  const Case cases[] = {
      {"it links by this computer's code",
       [](Nodes& n) {
         ASSERT_TRUE(n.a.node->Pair().ConnectWithCode(n.a.stop.get_token(), "5678", n.b.node->ID()));
         ASSERT_TRUE(Linked(n.a, n.b));
       },
       "", false},
      {"discovery reports a newer run of it",
       [](Nodes& n) {
         n.a.Restart();
         ASSERT_TRUE(n.a.node) << n.a.error;
         n.a.node->Dial().Seen().Remember(FoundOf(n.b));
         n.b.node->Dial().Seen().Remember(FoundOf(n.a));
       },
       "", true},
      {"discovery still has the run before it",
       [](Nodes& n) {
         netx::Found earlier = FoundOf(n.a);
         --earlier.started;
         n.b.node->Dial().Seen().Remember(earlier);
       },
       "127.0.0.1", false},
      {"another address invites under its id",
       [](Nodes& n) {
         Relay from2(n.b.node->Port(), "127.0.0.2");
         netx::Auth auth;
         auth.mode = "invite";
         auto r = netx::Dial({}, from2.Addr(), auth, n.a.node->Self().Intro("b"), FastNet());
         ASSERT_FALSE(r);
         EXPECT_TRUE(r.error().Is(netx::kErrBusy)) << r.error().Text();
       },
       "127.0.0.1", false},
      {"another address asks for approval under its id",
       [](Nodes& n) {
         Relay from2(n.b.node->Port(), "127.0.0.2");
         netx::Auth auth;
         auth.mode = "request";
         std::stop_source give_up;
         std::jthread asking([&] {
           (void)netx::Dial(give_up.get_token(), from2.Addr(), auth, n.a.node->Self().Intro("b"), FastNet());
         });
         const bool asked = Eventually([&] { return n.b.node->Pair().InRequests().size() == 1; });
         give_up.request_stop();
         asking.join();
         ASSERT_TRUE(asked);
         ASSERT_TRUE(Eventually([&] { return n.b.node->Pair().InRequests().empty(); }));
       },
       "127.0.0.1", false},
      {"discovery reports a newer run under its id at another address",
       [](Nodes& n) {
         netx::Found later = FoundOf(n.a);
         ++later.started;
         later.addr = "127.0.0.2:" + std::to_string(n.a.node->Port());
         n.b.node->Dial().Seen().Remember(later);
       },
       "127.0.0.1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    base::FakeClock clock;
    TestNode a("a", "a000000000000000");
    TestNode b("b", "b000000000000000", [&](settings::Options& o) {
      o.Clock = &clock;
      o.GUI = true;
    });
    ASSERT_TRUE(a.node && b.node);
    ASSERT_NO_FATAL_FAILURE(InviteToAGroupOfItsOwn(a, b));
    Nodes n{clock, a, b};
    c.event(n);
    const auto p = b.node->Pair().Prompt();
    if (*c.want_ip == '\0') {
      EXPECT_FALSE(p) << p->Addr;
    } else {
      ASSERT_TRUE(p);
      EXPECT_EQ(p->IP, c.want_ip);
      EXPECT_EQ(p->ID, a.node->ID());
    }
    if (c.invites_again) {
      clock.Advance(pairing::kInviteEvery);
      auto again = a.node->Pair().InvitePeer({}, b.node->ID());
      ASSERT_TRUE(again) << again.error().Text();
      EXPECT_TRUE(b.node->Pair().Prompt());
    }
  }
}

// Nothing on the wire tells the inviting computer that the other user put
// the prompt away ("Later"). The refusal of its next invitation, past the
// first few seconds, does: it stops showing that computer as waiting for the
// code and says what the user can do.
TEST(InviteLater, ARefusedInvitationEndsTheWaitForTheCode) {
  base::FakeClock clock;
  TestNode a("a", "a000000000000000", [&](settings::Options& o) { o.Clock = &clock; });
  TestNode b("b", "b000000000000000", [&](settings::Options& o) {
    o.Clock = &clock;
    o.GUI = true;
  });
  ASSERT_TRUE(a.node && b.node);
  ASSERT_NO_FATAL_FAILURE(InviteToAGroupOfItsOwn(a, b));
  // Within its first seconds an invitation is answered busy as a repeat:
  // the wait goes on.
  auto repeat = a.node->Pair().InvitePeer({}, b.node->ID());
  ASSERT_FALSE(repeat);
  EXPECT_TRUE(repeat.error().Is(netx::kErrBusy));
  EXPECT_TRUE(a.node->Pair().Invites().contains(b.node->ID()));
  // "Later" on b.
  ASSERT_TRUE(b.node->Pair().SubmitPrompt({}, "", false));
  clock.Advance(pairing::kInviteEvery);
  auto later = a.node->Pair().InvitePeer({}, b.node->ID());
  ASSERT_FALSE(later);
  EXPECT_TRUE(later.error().Is(netx::kErrBusy));
  EXPECT_EQ(later.error().Text(),
            i18n::Tf("'%s' 화면에 이 PC의 연결 코드 입력 창이 지금은 떠 있지 않습니다. 잠시 뒤 다시 띄우거나 코드 대신 "
                     "허용 요청을 보내세요",
                     "b"));
  EXPECT_FALSE(a.node->Pair().Invites().contains(b.node->ID()));
  EXPECT_FALSE(b.node->Pair().Prompt());
}

TEST(InviteConsole, PeerWithoutAPromptNeedsItsCode) {
  TestNode a("a", "a000000000000000"), b("b", "b000000000000000");
  ASSERT_TRUE(a.node && b.node);
  OwnGroup(b, "bbbbbbbbbbbbbbbb", "5678");
  a.node->Dial().Seen().Remember(FoundOf(b));
  auto needs = a.node->Pair().InvitePeer({}, b.node->ID());
  ASSERT_TRUE(needs) << needs.error().Text();
  EXPECT_TRUE(*needs);
  // An unseen peer is not invited.
  auto unseen = a.node->Pair().InvitePeer({}, "ffffffffffffffff");
  ASSERT_FALSE(unseen);
  EXPECT_EQ(unseen.error().Text(), i18n::T("그 컴퓨터를 찾을 수 없습니다. 켜져 있는지 확인하세요"));
}

}  // namespace
}  // namespace app::testing
