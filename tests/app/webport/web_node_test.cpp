// The small web server inside a running node: the hand-over on the peer
// port, this computer's own requests, the pairing page against the node's
// wrong-code bookkeeping and its passes, the settings form, the web port.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <regex>
#include <thread>

#include "app/harness.h"
#include "app/webport/web_client.h"
#include "base/format.h"
#include "fakes/fake_clipboard.h"
#include "i18n/numbers.h"
#include "netx/socket.h"

namespace app::testing {
namespace {

// Nodes whose web server answers wrong codes without a pause.
void NoPause(settings::Options& o) { o.Timing.web_bad_code = std::chrono::milliseconds(0); }

std::string Own(const TestNode& n) { return "Host: 127.0.0.1:" + std::to_string(n.node->Port()) + "\r\n"; }

std::string PairJSON(std::string_view code) {
  const std::string body = "{\"code\":\"" + std::string(code) + "\"}";
  return "POST /pair HTTP/1.1\r\nAccept-Language: ko\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string PostSettings(const TestNode& n, std::string_view body) {
  return "POST /settings HTTP/1.1\r\n" + Own(n) +
         "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + std::string(body);
}

uint16_t PortOf(const TestNode& n) { return static_cast<uint16_t>(n.node->Port()); }

TEST(WebNode, ThePeerPortServesHTTPBesideTheSecuredLinks) {
  std::atomic<int> shows{0}, quits{0};
  TestNode a("a", kIdA, [&](settings::Options& o) {
    o.ShowWindow = [&] { shows.fetch_add(1); };
    o.Quit = [&] { quits.fetch_add(1); };
  });
  TestNode b("b", kIdB);
  ASSERT_TRUE(a.node && b.node);
  b.Dial(a);
  ASSERT_TRUE(Linked(a, b));

  // A second start asks the running copy to show itself.
  const Answer show = Split(Fetch(PortOf(a), Get("/show", Own(a) + "User-Agent: KestrelPass\r\n")));
  EXPECT_EQ(show.status, 200);
  EXPECT_EQ(show.body, "KestrelPass");
  EXPECT_TRUE(Eventually([&] { return shows.load() == 1; }));

  // Uninstall asks it to end.
  EXPECT_EQ(Split(Fetch(PortOf(a), "POST /quit HTTP/1.1\r\n" + Own(a) + "\r\n")).status, 403);
  const Answer quit = Split(Fetch(PortOf(a), "POST /quit HTTP/1.1\r\n" + Own(a) + "X-KestrelPass: quit\r\n\r\n"));
  EXPECT_EQ(quit.body, "KestrelPass");
  EXPECT_TRUE(Eventually([&] { return quits.load() == 1; }));

  // The link on the same port lives on.
  EXPECT_FALSE(a.LinkTo(b)->IsDone());
}

// The answer of the pairing page to a code refused while the address is
// blocked for `seconds`, after `head` (the answer to the code, if any).
std::string RefusedJSON(const std::string& head, int seconds) {
  const std::string text = base::Sprintf(
      "잘못된 코드가 여러 번 입력되어 '%s'이(가) %s 동안 여기서 보내는 코드를 받지 않습니다. 그 뒤에 다시 입력하세요.",
      "a", i18n::Seconds(seconds, i18n::Lang("ko")));
  return "{\"error\":\"" + head + text + "\",\"wait\":" + std::to_string(seconds) + "}";
}

// Wrong codes typed on the pairing page count with those of the secured
// link. The third within a minute blocks the address, and the visitor is told
// for how many seconds (the seconds the computer itself gives), and so is
// every try while the block runs; the page's script waits that long.
TEST(WebNode, WrongCodesOnThePageCountWithTheLinksAndBlock) {
  Lines lines;
  base::FakeClock clock;
  TestNode a("a", kIdA, [&](settings::Options& o) {
    NoPause(o);
    o.Clock = &clock;
  });
  ASSERT_TRUE(a.node);
  const std::string browser = i18n::Tf("%s 웹 브라우저", "127.0.0.1");
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(Split(Fetch(PortOf(a), PairJSON("0000"))).body, R"({"error":"코드가 맞지 않습니다"})");
  }
  clock.Advance(std::chrono::seconds(20));
  EXPECT_EQ(Split(Fetch(PortOf(a), PairJSON("0000"))).body, RefusedJSON("코드가 맞지 않습니다. ", 40));
  // The address is blocked for the secured link as well, and this computer
  // says for as long.
  EXPECT_TRUE(a.node->Pair().Blocked("127.0.0.1"));
  EXPECT_TRUE(lines.WaitFor(i18n::Tf("⚠ '%s'에서 올바르지 않은 연결 코드를 입력했습니다.", browser)));
  EXPECT_TRUE(lines.WaitFor(i18n::Tf("   '%s'의 연결을 %s 동안 차단합니다.", browser, i18n::Seconds(40))));
  // A fourth try, even the right code, is refused at once, with the seconds
  // that are left.
  clock.Advance(std::chrono::seconds(15));
  EXPECT_EQ(Split(Fetch(PortOf(a), PairJSON("1234"))).body, RefusedJSON("", 25));
  EXPECT_TRUE(a.node->Web().Passes().For("127.0.0.1").empty());
  clock.Advance(std::chrono::seconds(25));
  EXPECT_EQ(Split(Fetch(PortOf(a), PairJSON("1234"))).body, R"({"ok":true})");
}

TEST(WebNode, WrongCodesOnTheLinkBlockThePage) {
  TestNode a("a", kIdA, NoPause);
  ASSERT_TRUE(a.node);
  for (int i = 0; i < 3; ++i) a.node->Pair().RecordFail("127.0.0.1", "raw", false);
  EXPECT_EQ(Split(Fetch(PortOf(a), PairJSON("1234"))).body, RefusedJSON("", 60));
}

// A wrong code on the page that uses up the code: the visitor hears that
// the computer made a new code, and last what to do (type the new one,
// once codes are taken from it again when it is blocked as well). The
// computer's own line says why its code changed.
TEST(WebNode, AWrongCodeThatRenewsTheCodeSaysToTypeTheNewOne) {
  Lines lines;
  TestNode a("a", kIdA, NoPause);
  ASSERT_TRUE(a.node);
  const std::string renewed = base::Sprintf(
      "코드가 맞지 않습니다. 잘못된 코드가 여러 번 입력되어 '%s'이(가) 연결 코드를 새로 만들었습니다. 그 화면에 보이는 "
      "새 코드를 입력하세요.",
      "a");
  for (int i = 0; i < 4; ++i) a.node->Pair().RecordFail("10.9.0." + std::to_string(i), "x", false);
  EXPECT_EQ(Split(Fetch(PortOf(a), PairJSON("0000"))).body, "{\"error\":\"" + renewed + "\"}");
  const std::string code = a.node->Settings().TypedCode();
  EXPECT_NE(code, "1234");
  EXPECT_TRUE(
      lines.WaitFor(i18n::Tf("⚠ 올바르지 않은 연결 코드가 여러 번 입력되어 연결 코드를 변경했습니다: %s", code)));

  // Renewed and blocked by the same code: the page's wrong code above, one
  // more from this address and three from elsewhere come first.
  a.node->Pair().RecordFail("127.0.0.1", "x", false);
  for (int i = 0; i < 3; ++i) a.node->Pair().RecordFail("10.9.1." + std::to_string(i), "x", false);
  const std::string both = base::Sprintf(
      "코드가 맞지 않습니다. 잘못된 코드가 여러 번 입력되어 '%s'이(가) 연결 코드를 새로 만들었습니다. %s 동안은 "
      "여기서 보내는 코드를 받지 않으니, 그 뒤에 그 화면에 보이는 새 코드를 입력하세요.",
      "a", i18n::Seconds(60, i18n::Lang("ko")));
  EXPECT_EQ(Split(Fetch(PortOf(a), PairJSON("0000"))).body, "{\"error\":\"" + both + "\",\"wait\":60}");
  EXPECT_NE(a.node->Settings().TypedCode(), code);
}

// While the code is closed after wrong codes from many addresses the page
// says so and what helps; the user's new code is taken at once.
TEST(WebNode, AClosedCodeSaysSoAndTheNewCodeIsTaken) {
  base::FakeClock clock;
  TestNode a("a", kIdA, [&](settings::Options& o) {
    NoPause(o);
    o.Clock = &clock;
  });
  ASSERT_TRUE(a.node);
  for (int i = 0; i < pairing::kMaxFailsNodeWide; ++i)
    a.node->Pair().RecordFail("10.9.0." + std::to_string(i), "x", false);
  ASSERT_TRUE(a.node->Pair().CodeLocked());
  clock.Advance(std::chrono::minutes(4));
  const std::string closed = Split(Fetch(PortOf(a), PairJSON(a.node->Settings().TypedCode()))).body;
  EXPECT_EQ(closed, "{\"error\":\"" +
                        base::Sprintf("잘못된 코드가 너무 많이 입력되어 지금 코드로는 연결할 수 없습니다. 그 "
                                      "컴퓨터에서 새 코드를 만들어 입력하거나 %s 뒤에 다시 하세요.",
                                      i18n::Minutes(6, i18n::Lang("ko"))) +
                        "\"}");
  // Nothing was counted against this address.
  EXPECT_FALSE(a.node->Pair().Blocked("127.0.0.1"));
  const std::string fresh = a.node->Pair().NewCode();
  EXPECT_EQ(Split(Fetch(PortOf(a), PairJSON(fresh))).body, R"({"ok":true})");
}

TEST(WebNode, ARightCodeEarnsOnePassThatJoinsOnce) {
  Lines lines;
  TestNode a("a", kIdA, NoPause);
  TestNode b("b", kIdB);
  ASSERT_TRUE(a.node && b.node);
  OwnGroup(b, "bbbbbbbbbbbbbbbb", "5678");

  EXPECT_EQ(Split(Fetch(PortOf(a), PairJSON("12 34"))).body, R"({"ok":true})");
  const auto passes = a.node->Web().Passes().For("127.0.0.1");
  ASSERT_EQ(passes.size(), 1u);
  // The code went over the network in plain text: a new one replaces it,
  // and the line that shows it says why.
  EXPECT_NE(a.node->Settings().Code(), "1234");
  EXPECT_TRUE(lines.WaitFor(i18n::Tf(
      "%s에서 연결 코드를 맞게 입력했습니다. 웹 브라우저로 보낸 코드는 네트워크에 그대로 보이므로 다시 쓰지 않고 새 "
      "연결 코드를 만들었습니다: %s",
      i18n::Tf("%s 웹 브라우저", "127.0.0.1"), a.node->Settings().Code())));
  EXPECT_EQ(Split(Fetch(PortOf(a), PairJSON("1234"))).status, 400);

  std::jthread joiner([&](std::stop_token st) { (void)b.node->Dial().JoinWithPass(st, a.Addr(), passes[0]); });
  ASSERT_TRUE(Linked(a, b));
  EXPECT_TRUE(a.node->Web().Passes().For("127.0.0.1").empty());
  EXPECT_EQ(b.node->Settings().Group(), kGroup);

  // The pass was used: a second dial with it is refused.
  TestNode c("c", "cccccccccccccccc");
  ASSERT_TRUE(c.node);
  OwnGroup(c, "cccccccccccccccc", "4321");
  std::stop_source never;
  EXPECT_FALSE(c.node->Dial().JoinWithPass(never.get_token(), a.Addr(), passes[0]));
  b.Stop();
}

TEST(WebNode, ThePageKnowsAVisitorThatRunsTheProgram) {
  TestNode a("a", kIdA);
  TestNode b("b", kIdB);
  ASSERT_TRUE(a.node && b.node);
  const std::string ua = "User-Agent: Mozilla/5.0 (X11; Linux x86_64)\r\n";
  // Seen on the network, not linked: the visitor types the code into its
  // own window.
  a.node->Dial().Seen().Remember(FoundOf(b));
  EXPECT_NE(Split(Fetch(PortOf(a), Get("/", ua))).body.find("이 컴퓨터의 KestrelPass 창에"), std::string::npos);
  b.Dial(a);
  ASSERT_TRUE(Linked(a, b));
  const Answer linked = Split(Fetch(PortOf(a), Get("/", ua)));
  EXPECT_NE(linked.body.find("이미 연결되어 있습니다."), std::string::npos);
  EXPECT_EQ(linked.body.find("<script"), std::string::npos);
}

TEST(WebNode, TheSettingsFormAppliesThroughTheNode) {
  Lines lines;
  TestNode a("a", kIdA, [](settings::Options& o) { Fake(o).clipboard = std::make_shared<fakes::FakeClipboard>(); });
  TestNode b("b <i>", kIdB);
  ASSERT_TRUE(a.node && b.node);
  b.Dial(a);
  ASSERT_TRUE(Linked(a, b));

  const Answer page = Split(Fetch(PortOf(a), Get("/settings", Own(a))));
  ASSERT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("name=\"clip_share\" value=\"1\" checked"), std::string::npos);
  EXPECT_NE(page.body.find("value=\"b &lt;i&gt;\""), std::string::npos);
  EXPECT_EQ(page.body.find("<script"), std::string::npos);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(page.body, m, std::regex("name=\"token\" value=\"([0-9a-f]{16})\"")));
  const std::string token = m[1];

  // A post without the page's token changes nothing.
  const Answer refused = Split(Fetch(PortOf(a), PostSettings(a, "token=0000000000000000&side0=right&peer0=b")));
  EXPECT_EQ(refused.status, 403);
  EXPECT_TRUE(a.node->Clip().ShareOn());

  // Unticked box, the peer to the right.
  const std::string form = "token=" + token + "&peer0=b+%3Ci%3E&side0=right";
  const Answer saved = Split(Fetch(PortOf(a), PostSettings(a, form)));
  EXPECT_EQ(saved.status, 303);
  EXPECT_NE(saved.head.find("Location: /settings?saved=1\r\n"), std::string::npos);
  EXPECT_FALSE(a.node->Clip().ShareOn());
  EXPECT_EQ(a.Layout("b <i>"), "right");
  const std::string clip_line = i18n::Tf("설정 변경: 복사한 글자를 다른 PC와 공유하기 → %s", i18n::T("꺼짐"));
  EXPECT_TRUE(lines.WaitFor(clip_line));
  // The peer hears of its new side.
  EXPECT_TRUE(Eventually([&] { return b.Layout("a") == "left"; }));

  // The same post again changes and prints nothing.
  EXPECT_EQ(Split(Fetch(PortOf(a), PostSettings(a, form))).status, 303);
  // Lines are printed in order: once this one is out, any from the post is.
  term::Printf("%s", std::string("settings barrier"));
  ASSERT_TRUE(lines.WaitFor("settings barrier"));
  EXPECT_EQ(lines.Count(clip_line), 1);
  EXPECT_NE(Split(Fetch(PortOf(a), Get("/settings?saved=1", Own(a)))).body.find("✔"), std::string::npos);
}

TEST(WebNode, ADownloadNoticeOnlyWhenSomethingWasTakenAway) {
  Output out;
  TestNode a("a", kIdA);
  ASSERT_TRUE(a.node);
  const std::string notice = i18n::Tf("⬇ %s 컴퓨터가 Mac·Linux 연결 스크립트를 받아 갔습니다.", "127.0.0.1");
  // A HEAD request gets the header block only, and no notice.
  const Answer head = Split(Fetch(PortOf(a), "HEAD /mac HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  const Answer get = Split(Fetch(PortOf(a), "GET /mac HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(get.status, 200);
  ASSERT_TRUE(out.WaitFor(notice));
  const std::string text = out.Text();
  EXPECT_EQ(text.find(notice), text.rfind(notice)) << text;
}

// A program file taken away is said with the taker: a linked computer by
// its name, anyone else by its address; a HEAD request takes nothing.
TEST(WebNode, ASentProgramNamesTheComputerItWentTo) {
  Output out;
  TempDir files;
  std::ofstream(files.Path() / "KestrelPass.exe") << "program";
  TestNode a("a", kIdA, [&](settings::Options& o) { o.FilesDir = files.Path().string(); });
  TestNode b("b", kIdB);
  ASSERT_TRUE(a.node && b.node);
  const std::string to_address = i18n::Tf("%s용 KestrelPass를 %s 컴퓨터에 보냈습니다.", "Windows", "127.0.0.1");
  const std::string to_name = i18n::Tf("%s용 KestrelPass를 '%s'에 보냈습니다.", "Windows", "b");
  EXPECT_EQ(Split(Fetch(PortOf(a), "HEAD /f/win HTTP/1.1\r\n\r\n")).status, 200);
  EXPECT_EQ(Split(Fetch(PortOf(a), Get("/f/win"))).body, "program");
  ASSERT_TRUE(out.WaitFor(to_address)) << out.Text();
  b.Dial(a);
  ASSERT_TRUE(Linked(a, b));
  EXPECT_EQ(Split(Fetch(PortOf(a), Get("/f/win"))).body, "program");
  ASSERT_TRUE(out.WaitFor(to_name)) << out.Text();
  const std::string text = out.Text();
  EXPECT_EQ(text.find(to_address), text.rfind(to_address)) << text;
  EXPECT_EQ(text.find("⬇ "), std::string::npos) << text;
}

TEST(WebNode, TheWebPortServesVisitorsOnly) {
  // A port that was free a moment ago.
  uint16_t port = 0;
  {
    auto probe = netx::Listener::Listen("127.0.0.1", 0);
    ASSERT_TRUE(probe);
    port = probe->Port();
  }
  std::atomic<int> shows{0};
  TestNode a("a", kIdA, [&](settings::Options& o) {
    o.WebPort = port;
    o.ShowWindow = [&] { shows.fetch_add(1); };
  });
  ASSERT_TRUE(a.node);
  ASSERT_EQ(a.node->Web().Port(), port);
  EXPECT_EQ(Split(Fetch(port, Get("/show", "Host: 127.0.0.1:" + std::to_string(a.node->Port()) + "\r\n"))).status, 403);
  EXPECT_EQ(Split(Fetch(port, Get("/", "User-Agent: Mozilla/5.0\r\n"))).status, 200);
  EXPECT_EQ(shows.load(), 0);

  // A second node cannot have the same port: it runs on without one.
  TestNode b("b", kIdB, [&](settings::Options& o) { o.WebPort = port; });
  ASSERT_TRUE(b.node);
  EXPECT_EQ(b.node->Web().Port(), 0);
}

}  // namespace
}  // namespace app::testing
