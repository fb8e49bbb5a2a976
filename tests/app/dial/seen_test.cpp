// The seen-peer table with its 15 s life, the order in which computers were
// first seen, the address of a peer id, and the activity tap of a
// window-mode node.
#include <gtest/gtest.h>

#include "app/dial/seen_peers.h"
#include "app/harness.h"
#include "base/format.h"
#include "i18n/numbers.h"

namespace app::testing {
namespace {

using Addr = std::pair<std::string, std::string>;

TEST(Seen, FifteenSecondsThenTheSavedAddress) {
  base::FakeClock clock;
  TestNode a("a", "a000000000000000", [&](settings::Options& o) { o.Clock = &clock; });
  ASSERT_TRUE(a.node);
  netx::Found f;
  f.id = "b000000000000000";
  f.name = "pc-b";
  f.addr = "10.0.0.2:24850";
  f.proto = 5;
  (void)a.cfg->Update([](config::Config& c) { c.peers["b000000000000000"] = config::Peer{"old-b", "10.0.0.9:24850"}; });
  EXPECT_EQ(a.node->Dial().AddrOf("b000000000000000"), Addr("10.0.0.9:24850", "old-b"));
  a.node->Dial().Seen().Remember(f);
  EXPECT_EQ(a.node->Dial().AddrOf("b000000000000000"), Addr("10.0.0.2:24850", "pc-b"));
  EXPECT_EQ(a.node->Dial().Seen().NameAt("10.0.0.2"), "pc-b");
  EXPECT_EQ(a.node->Dial().Seen().NameAt("10.0.0.3"), "10.0.0.3");
  clock.Advance(15s);
  ASSERT_TRUE(a.node->Dial().Seen().Find(f.id));
  EXPECT_EQ(*a.node->Dial().Seen().Find(f.id), f);
  clock.Advance(100ms);
  EXPECT_FALSE(a.node->Dial().Seen().Find(f.id));
  EXPECT_EQ(a.node->Dial().AddrOf("b000000000000000"), Addr("10.0.0.9:24850", "old-b"));
  EXPECT_EQ(a.node->Dial().AddrOf("c000000000000000"), Addr());
}

// The computers seen longest come first, however often the others report
// and however many new ids a burst of replies brings: a full table gives
// way to the newest ids, never to the computers seen before them.
TEST(Seen, TheComputersSeenLongestStayFirstThroughABurst) {
  base::FakeClock clock;
  dial::SeenPeers seen(&clock);
  auto found = [](const std::string& id, const std::string& name, const std::string& host) {
    netx::Found f;
    f.id = id;
    f.name = name;
    f.addr = host + ":24850";
    f.proto = 5;
    return f;
  };
  auto ids = [&] {
    std::vector<std::string> out;
    for (const netx::Found& f : seen.PresentOldestFirst()) out.push_back(f.id);
    return out;
  };
  // Ids and names sort the other way round from the order they were seen.
  seen.Remember(found("c000000000000000", "zed", "10.0.0.3"));
  clock.Advance(1s);
  seen.Remember(found("b000000000000000", "yew", "10.0.0.2"));
  seen.Remember(found("a000000000000000", "xen", "10.0.0.1"));
  // A report again keeps an entry's place.
  clock.Advance(1s);
  seen.Remember(found("c000000000000000", "zed", "10.0.0.3"));
  const std::vector<std::string> real = {"c000000000000000", "b000000000000000", "a000000000000000"};
  EXPECT_EQ(ids(), real);

  // A burst of new ids from many addresses, past the table's size.
  clock.Advance(1s);
  for (int i = 0; i < 400; ++i) {
    seen.Remember(found(base::Sprintf("0%015d", i), base::Sprintf("aa-%03d", i),
                        base::Sprintf("10.1.%d.%d", i / 250, i % 250 + 1)));
  }
  EXPECT_LE(seen.Size(), 256u);
  const std::vector<std::string> after = ids();
  ASSERT_GE(after.size(), real.size());
  EXPECT_EQ(std::vector<std::string>(after.begin(), after.begin() + 3), real);
  // The real computers keep reporting; the burst does not, and ages out.
  clock.Advance(10s);
  for (const std::string& id : real) seen.Remember(found(id, "again", "10.0.0.9"));
  clock.Advance(6s);
  EXPECT_EQ(ids(), real);
}

TEST(ActivityTap, WindowModeKeepsTheConsoleLines) {
  TestNode b("b", "b000000000000000", [](settings::Options& o) { o.GUI = true; });
  ASSERT_TRUE(b.node);
  const int64_t before = b.node->Activities().Since(0).empty() ? 0 : b.node->Activities().Since(0).back().Seq;
  term::Printf("⚠ '%s'에서 올바르지 않은 연결 코드를 입력했습니다.", "x");
  term::Printf("   '%s'의 연결을 %s 동안 차단합니다.", "x", i18n::Seconds(48));
  term::Printf("▶ '%s'에서 제어 중", "x");
  auto got = b.node->Activities().Since(before);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Level, "warn");
  const std::string warn = i18n::Tf("⚠ '%s'에서 올바르지 않은 연결 코드를 입력했습니다.", "x");
  const std::string block = i18n::Tf("   '%s'의 연결을 %s 동안 차단합니다.", "x", i18n::Seconds(48));
  EXPECT_EQ(got[0].Text, page::TrimSpace(std::string_view(warn).substr(std::string_view("⚠").size())) + " " +
                             page::TrimSpace(block));
}

}  // namespace
}  // namespace app::testing
