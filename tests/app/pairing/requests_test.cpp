// Connection requests: the approval rules of the accepting node, a request
// refused and one approved between real nodes, cancelling, and the window
// brought to the front at most once in 3 s.
#include <gtest/gtest.h>

#include <thread>

#include "app/connect_request.h"
#include "app/harness.h"

namespace app::testing {
namespace {

TEST(Approve, OnePerAddressThreeAtOnceAndTwentySecondsAfterARefusal) {
  base::FakeClock clock;
  std::atomic<int> shows{0};
  TestNode b("b", "b000000000000000", [&](settings::Options& o) {
    o.Clock = &clock;
    o.GUI = true;
    o.ShowWindow = [&] { shows.fetch_add(1); };
  });
  ASSERT_TRUE(b.node) << b.error;
  std::stop_source give_up;
  std::vector<std::jthread> waiting;
  std::vector<std::atomic<int>> results(4);
  for (auto& r : results) r.store(-1);
  for (int i = 0; i < 3; ++i) {
    waiting.emplace_back([&, i] {
      results[i].store(b.node->Pair().Approve(RequestFrom("127.0.0." + std::to_string(i + 2), give_up.get_token())));
    });
  }
  ASSERT_TRUE(Eventually([&] { return b.node->Pair().InRequests().size() == 3; }));
  // The same address again, and a fourth request: refused at once.
  EXPECT_FALSE(b.node->Pair().Approve(RequestFrom("::ffff:127.0.0.2", give_up.get_token())));
  EXPECT_FALSE(b.node->Pair().Approve(RequestFrom("127.0.0.9", give_up.get_token())));
  // Brought to the front once for the three.
  EXPECT_TRUE(Eventually([&] { return shows.load() == 1; }));

  auto in = b.node->Pair().InRequests();
  ASSERT_EQ(in.size(), 3u);
  EXPECT_EQ(in[0].check, "123 456");
  std::map<std::string, std::string> by_ip;
  for (const auto& r : in) by_ip[r.ip] = r.id;
  EXPECT_TRUE(b.node->Pair().AnswerRequest(by_ip["127.0.0.2"], true));
  EXPECT_TRUE(b.node->Pair().AnswerRequest(by_ip["127.0.0.3"], false));
  EXPECT_FALSE(b.node->Pair().AnswerRequest("nosuchid", true));
  ASSERT_TRUE(Eventually([&] { return results[0].load() == 1 && results[1].load() == 0; }));
  // The requester of the third gives up: no answer, nothing recorded.
  give_up.request_stop();
  ASSERT_TRUE(Eventually([&] { return results[2].load() == 0; }));
  EXPECT_TRUE(b.node->Pair().InRequests().empty());

  // 127.0.0.3 was refused by the user: refused without asking for 20 s.
  std::stop_source fresh;
  EXPECT_FALSE(b.node->Pair().Approve(RequestFrom("127.0.0.3", fresh.get_token())));
  clock.Advance(19s);
  EXPECT_FALSE(b.node->Pair().Approve(RequestFrom("127.0.0.3", fresh.get_token())));
  clock.Advance(1s);
  std::jthread asked([&] { results[3].store(b.node->Pair().Approve(RequestFrom("127.0.0.3", fresh.get_token()))); });
  ASSERT_TRUE(Eventually([&] { return b.node->Pair().InRequests().size() == 1; }));
  // 127.0.0.4 gave up without a refusal: asked again at once.
  EXPECT_TRUE(b.node->Pair().AnswerRequest(b.node->Pair().InRequests()[0].id, true));
  asked.join();
  EXPECT_EQ(results[3].load(), 1);
}

TEST(Approve, ConsoleWithoutInputRefuses) {
  TestNode b("b", "b000000000000000");
  ASSERT_TRUE(b.node);
  EXPECT_FALSE(b.node->Pair().Approve(RequestFrom("127.0.0.2", {})));
  EXPECT_TRUE(b.node->Pair().InRequests().empty());
}

TEST(BringToFront, AtMostOncePerThreeSeconds) {
  base::FakeClock clock;
  std::atomic<int> shows{0};
  TestNode b("b", "b000000000000000", [&](settings::Options& o) {
    o.Clock = &clock;
    o.GUI = true;
    o.ShowWindow = [&] { shows.fetch_add(1); };
  });
  ASSERT_TRUE(b.node);
  for (int i = 0; i < 5; ++i) b.node->Pair().BringToFront();
  clock.Advance(3s);
  b.node->Pair().BringToFront();
  ASSERT_TRUE(Eventually([&] { return shows.load() == 1; }));
  clock.Advance(1ms);
  b.node->Pair().BringToFront();
  ASSERT_TRUE(Eventually([&] { return shows.load() == 2; }));
}

class Requests : public OtherGroupPeer {};

TEST_F(Requests, RefusedThenApprovedAdoptsTheGroup) {
  // Another group: connecting sends a request, and both sides show one check number.
  ASSERT_TRUE(a.node->Pair().ConnectPeer({}, b.node->ID()));
  ASSERT_TRUE(Eventually([&] { return b.node->Pair().InRequests().size() == 1; }));
  ASSERT_TRUE(Eventually([&] {
    auto out = a.node->Pair().OutRequests();
    return out.size() == 1 && !out[0].check.empty();
  }));
  EXPECT_EQ(a.node->Pair().OutRequests()[0].key, b.node->ID());
  EXPECT_EQ(a.node->Pair().OutRequests()[0].check, b.node->Pair().InRequests()[0].check);
  EXPECT_EQ(b.node->Pair().InRequests()[0].name, "a");
  // A second request to the same peer while one is out: still one.
  ASSERT_TRUE(a.node->Pair().ConnectPeer({}, b.node->ID()));
  EXPECT_EQ(a.node->Pair().OutRequests().size(), 1u);

  EXPECT_TRUE(b.node->Pair().AnswerRequest(b.node->Pair().InRequests()[0].id, false));
  EXPECT_TRUE(lines.WaitFor(i18n::Tf("✖ '%s'에서 연결을 거절했습니다.", "b")));
  ASSERT_TRUE(Eventually([&] { return a.node->Pair().OutRequests().empty(); }));
  EXPECT_FALSE(a.node->Links().Has(b.node->ID()));

  // Within 20 s the refusal stands without asking.
  ASSERT_TRUE(a.node->Pair().ConnectPeer({}, b.node->ID()));
  ASSERT_TRUE(Eventually([&] {
    return lines.Count(i18n::Tf("✖ '%s'에서 연결을 거절했습니다.", "b")) == 2 && a.node->Pair().OutRequests().empty();
  }));
  EXPECT_TRUE(b.node->Pair().InRequests().empty());

  clock.Advance(20s);
  ASSERT_TRUE(a.node->Pair().ConnectPeer({}, b.node->ID()));
  ASSERT_TRUE(Eventually([&] { return b.node->Pair().InRequests().size() == 1; }));
  EXPECT_TRUE(b.node->Pair().AnswerRequest(b.node->Pair().InRequests()[0].id, true));
  ASSERT_TRUE(Linked(a, b));
  EXPECT_EQ(a.node->Settings().Group(), "bbbbbbbbbbbbbbbb");
  EXPECT_TRUE(a.node->Pair().OutRequests().empty());
}

// Code pairing closed after wrong codes from many addresses leaves requests
// for approval alone.
TEST_F(Requests, GoOnWhileTheCodeIsClosed) {
  for (int i = 0; i < pairing::kMaxFailsNodeWide; ++i)
    b.node->Pair().RecordFail("10.9.0." + std::to_string(i), "x", false);
  ASSERT_TRUE(b.node->Pair().CodeLocked());
  ASSERT_TRUE(a.node->Pair().ConnectPeer({}, b.node->ID()));
  ASSERT_TRUE(Eventually([&] { return b.node->Pair().InRequests().size() == 1; }));
  EXPECT_TRUE(b.node->Pair().AnswerRequest(b.node->Pair().InRequests()[0].id, true));
  ASSERT_TRUE(Linked(a, b));
}

// A request sent to an address (the code prompt of a typed address, which
// may only know the address) names the computer in its refusal once
// discovery knows who is there.
TEST_F(Requests, ARefusalOfATypedAddressNamesTheComputer) {
  ASSERT_TRUE(a.node->Pair().SendRequest({}, "addr:" + b.Addr(), b.Addr(), "127.0.0.1"));
  ASSERT_TRUE(Eventually([&] { return b.node->Pair().InRequests().size() == 1; }));
  EXPECT_TRUE(b.node->Pair().AnswerRequest(b.node->Pair().InRequests()[0].id, false));
  ASSERT_TRUE(Eventually([&] { return a.node->Pair().OutRequests().empty(); }));
  EXPECT_TRUE(lines.Has(i18n::Tf("✖ '%s'에서 연결을 거절했습니다.", "b")));
  EXPECT_FALSE(lines.Has(i18n::Tf("✖ '%s'에서 연결을 거절했습니다.", "127.0.0.1")));
}

TEST_F(Requests, CancelledRequestPrintsNothing) {
  ASSERT_TRUE(a.node->Pair().ConnectPeer({}, b.node->ID()));
  ASSERT_TRUE(Eventually([&] { return b.node->Pair().InRequests().size() == 1; }));
  a.node->Pair().CancelRequest(b.node->ID());
  ASSERT_TRUE(Eventually([&] { return a.node->Pair().OutRequests().empty() && b.node->Pair().InRequests().empty(); }));
  // The requester's dial task prints a refusal line before it drops the
  // request, so the empty list above proves no line is still to come.
  for (const auto& l : lines.All()) EXPECT_EQ(l.rfind("✖", 0), std::string::npos) << l;
  // The requester gave up: that is no refusal by b's user.
  ASSERT_TRUE(a.node->Pair().ConnectPeer({}, b.node->ID()));
  ASSERT_TRUE(Eventually([&] { return b.node->Pair().InRequests().size() == 1; }));
  a.node->Pair().CancelRequest(b.node->ID());
}

}  // namespace
}  // namespace app::testing
