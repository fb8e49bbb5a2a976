// Invitations and the code prompt between real nodes: the prompt an
// invitation opens, its refusals, a wrong and a right code, dismissal, and a
// console-mode peer that cannot show a prompt.
#include <gtest/gtest.h>

#include "app/harness.h"
#include "netx/dial.h"
#include "netx/netx_errors.h"

namespace app::testing {
namespace {

class Invite : public OtherGroupPeer {};

TEST_F(Invite, OpensThePromptAndARightCodeLinks) {
  auto needs = a.node->Pair().InvitePeer({}, b.node->ID());
  ASSERT_TRUE(needs) << needs.error().Text();
  EXPECT_FALSE(*needs);
  EXPECT_TRUE(lines.WaitFor(i18n::Tf("'%s' 화면에 연결 코드 입력 창을 표시했습니다.", "b")));
  EXPECT_TRUE(lines.WaitFor(i18n::Tf("'%s'에서 연결을 요청했습니다.", "a")));
  EXPECT_TRUE(a.node->Pair().Invites().contains(b.node->ID()));
  auto p = b.node->Pair().Prompt();
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, (pairing::CodePrompt{"127.0.0.1:" + std::to_string(a.node->Port()), "a", "", true, "127.0.0.1"}));

  // A second invitation within 5 s is answered busy.
  auto busy = a.node->Pair().InvitePeer({}, b.node->ID());
  ASSERT_FALSE(busy);
  EXPECT_TRUE(busy.error().Is(netx::kErrBusy)) << busy.error().Text();

  // A code that is no code leaves the prompt; a wrong one shows its message.
  auto bad = b.node->Pair().SubmitPrompt({}, "12", false);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), i18n::T("코드는 4자리 숫자입니다"));
  ASSERT_TRUE(b.node->Pair().SubmitPrompt({}, "9999", false));
  ASSERT_TRUE(Eventually([&] {
    auto q = b.node->Pair().Prompt();
    return q && q->Error == i18n::T("코드가 맞지 않습니다. 다시 확인해 주세요");
  }));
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
