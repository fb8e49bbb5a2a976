#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "app/webport/fake_web_host.h"
#include "app/webport/pass_table.h"
#include "app/webport/web_client.h"
#include "base/format.h"
#include "i18n/i18n.h"
#include "i18n/numbers.h"

namespace app::testing {
namespace {

std::string PostJSON(std::string_view body, std::string_view path = "/pair") {
  return "POST " + std::string(path) + " HTTP/1.1\r\nAccept-Language: ko\r\nContent-Type: application/json\r\n" +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

std::string PostForm(std::string_view body, std::string_view ua, std::string_view path = "/pair/ko") {
  return "POST " + std::string(path) + " HTTP/1.1\r\nUser-Agent: " + std::string(ua) +
         "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + std::string(body);
}

constexpr const char* kLinuxUA = "Mozilla/5.0 (X11; Linux x86_64) Firefox/120.0";
constexpr const char* kScriptTag = "<script src=\"/pair.js\" defer></script>";
constexpr const char* kPolicy =
    "Content-Security-Policy: default-src 'none'; script-src 'self'; style-src 'unsafe-inline'; "
    "connect-src 'self'; form-action 'self'; base-uri 'none'; frame-ancestors 'none'\r\n";

TEST(PassTable, OnePassPerAddressForTenMinutes) {
  base::FakeClock clock;
  webport::PassTable t(clock);
  const std::string first = t.Issue("10.0.0.2");
  const std::string second = t.Issue("10.0.0.2");
  const std::string other = t.Issue("10.0.0.3");
  EXPECT_EQ(second.size(), 32u);
  EXPECT_EQ(second.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(first, second);
  EXPECT_EQ(t.For("10.0.0.2"), std::vector<std::string>{second});
  EXPECT_EQ(t.For("10.0.0.3"), std::vector<std::string>{other});
  t.Use(second);
  EXPECT_TRUE(t.For("10.0.0.2").empty());
  clock.Advance(webport::kPassTTL + std::chrono::seconds(1));
  EXPECT_TRUE(t.For("10.0.0.3").empty());
}

TEST(PairPage, StateAndKindFollowTheVisitor) {
  struct Case {
    const char* name;
    std::pair<std::string, bool> running;
    bool windows;
    std::string ua;
    std::vector<std::string> has;
    std::vector<std::string> lacks;
  };
  const std::vector<Case> cases = {
      {"linked", {"p1", true}, false, kLinuxUA, {"이미 연결되어 있습니다."}, {"<form", "<script src"}},
      {"runs the program", {"p1", false}, false, kLinuxUA, {"이 컴퓨터의 KestrelPass 창에"}, {"<form", "<script src"}},
      {"Linux",
       {"", false},
       false,
       kLinuxUA,
       {"<form", "id=\"once\"", "id=\"inst\"", "설치하고 연결", "id=\"s0\"", "id=\"s3\"", "aria-label=\"4번째 자리\"",
        "class=\"term mac linux\" hidden", "id=\"copy\"", kScriptTag, "다른 컴퓨터들과도 모두 연결됩니다"},
       {"id=\"s4\""}},
      {"iPhone counts as a Mac",
       {"", false},
       false,
       "Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X)",
       {"id=\"once\"", "class=\"term mac\" hidden", kScriptTag},
       {}},
      {"Android",
       {"", false},
       false,
       "Mozilla/5.0 (Linux; Android 14)",
       {"코드를 확인합니다", "\"os\":\"other\"", kScriptTag},
       {"id=\"once\"", "id=\"cmd\""}},
      {"Windows without its program", {"", false}, false, "Mozilla/5.0 (Windows NT 10.0)", {}, {"id=\"once\""}},
      {"Windows",
       {"", false},
       true,
       "Mozilla/5.0 (Windows NT 10.0)",
       {"id=\"once\"", "class=\"term win\" hidden", "\"once\":\"iex(irm ", kScriptTag},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHost host;
    host.running = c.running;
    host.serve_windows = c.windows;
    Server s(host);
    const Answer a = Split(Fetch(s.port, Get("/", "User-Agent: " + c.ua + "\r\n")));
    EXPECT_EQ(a.status, 200);
    EXPECT_NE(a.head.find("text/html; charset=utf-8"), std::string::npos);
    // Only same-origin scripts run: the page's own file, nothing inline.
    EXPECT_NE(a.head.find(kPolicy), std::string::npos) << a.head;
    // The node's name is escaped where it lands.
    EXPECT_NE(a.body.find("<h1>desk &lt;1&gt;</h1>"), std::string::npos);
    EXPECT_EQ(a.body.find("desk <1>"), std::string::npos);
    for (const auto& h : c.has) EXPECT_NE(a.body.find(h), std::string::npos) << h;
    for (const auto& l : c.lacks) EXPECT_EQ(a.body.find(l), std::string::npos) << l;
    EXPECT_EQ(host.invited, c.running.first.empty() || c.running.second ? "" : c.running.first);
  }
}

// The page's mark is the program's icon, drawn in the page, not a sign.
TEST(PairPage, TheLogoIsTheProgramsIcon) {
  FakeHost host;
  Server s(host);
  const Answer a = Split(Fetch(s.port, Get("/", "User-Agent: " + std::string(kLinuxUA) + "\r\n")));
  const size_t header = a.body.find("<header>");
  ASSERT_NE(header, std::string::npos);
  const std::string head = a.body.substr(header, a.body.find("</header>") - header);
  EXPECT_NE(head.find("<svg class=\"logo\" width=\"22\" height=\"22\" aria-hidden=\"true\""), std::string::npos);
  EXPECT_NE(head.find("</svg><span>KestrelPass</span>"), std::string::npos);
  EXPECT_EQ(a.body.find("▣"), std::string::npos);
}

// The page's script is a file of its own, under the same policy, and the
// page hands it its words as inert data that no text can break out of.
TEST(PairPage, TheScriptIsAFileOfItsOwn) {
  FakeHost host;
  host.name = "</script><script>alert(1)</script>";
  Server s(host);
  const Answer js = Split(Fetch(s.port, Get("/pair.js", "")));
  EXPECT_EQ(js.status, 200);
  EXPECT_NE(js.head.find("text/javascript; charset=utf-8"), std::string::npos);
  EXPECT_NE(js.head.find(kPolicy), std::string::npos);
  EXPECT_NE(js.body.find("getElementById('pd')"), std::string::npos);

  const Answer page = Split(Fetch(s.port, Get("/", "User-Agent: " + std::string(kLinuxUA) + "\r\n")));
  const size_t data = page.body.find("<script type=\"application/json\" id=\"pd\">");
  ASSERT_NE(data, std::string::npos);
  const size_t end = page.body.find("</script>", data);
  const std::string block = page.body.substr(data, end - data);
  EXPECT_NE(block.find("\"L\":{"), std::string::npos) << block;
  EXPECT_NE(block.find("\"copyOK\":\"복사됨\""), std::string::npos) << block;
  EXPECT_EQ(page.body.find("<script>alert"), std::string::npos);
}

// Why headless Chromium cannot be driven here, or "".
std::string BrowserToolsMissing() {
  namespace fs = std::filesystem;
  if (std::system("command -v node >/dev/null 2>&1") != 0) return "node is not installed";
  const char* chromium = std::getenv("KP_CHROMIUM");
  if (!fs::exists(chromium ? chromium : "/usr/bin/chromium")) return "chromium is not installed";
  const char* modules = std::getenv("KP_NODE_MODULES");
  const char* home = std::getenv("HOME");
  const fs::path pw = modules ? fs::path(modules) / "playwright-core"
                              : fs::path(home ? home : "/") / ".cache/kestrelpass/npm/node_modules/playwright-core";
  if (!fs::exists(pw)) return "playwright-core is not installed";
  return "";
}

// The page in a real browser: the four keys, the buttons, the check, the
// command shown and copied, and the copy button (tests/web/pair.mjs), with
// the policy in force.
TEST(PairPage, TheScriptDrivesTheKeysAndCopiesTheCommand) {
  if (const std::string why = BrowserToolsMissing(); !why.empty()) GTEST_SKIP() << why << " (scripts/setup)";
  FakeHost host;
  Server s(host);
  const char* dir = std::getenv("KP_SOURCE_DIR");
  const std::string cmd = "node '" + std::string(dir ? dir : ".") +
                          "/tests/web/pair.mjs' 'http://127.0.0.1:" + std::to_string(s.port) + "/' 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  std::array<char, 512> buf;
  while (size_t n = std::fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
  const int status = ::pclose(p);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
  // Three wrong codes were counted (one, and two more until the address
  // was blocked), and the right one earned a pass.
  EXPECT_EQ(host.fails["127.0.0.1"], 3);
  EXPECT_EQ(s.Web().Passes().For("127.0.0.1").size(), 1u);
}

TEST(PairPage, APageInAnotherLanguagePostsInIt) {
  FakeHost host;
  Server s(host);
  const Answer a = Split(Fetch(s.port, Get("/ja", "User-Agent: " + std::string(kLinuxUA) + "\r\n")));
  EXPECT_NE(a.body.find("<html lang=\"ja\">"), std::string::npos);
  EXPECT_NE(a.body.find("action=\"/pair/ja\""), std::string::npos);
}

TEST(PairCheck, CodesFromTheScriptSide) {
  struct Case {
    const char* name;
    std::string body;
    int status;
    std::string answer;
    int fails;
  };
  const std::vector<Case> cases = {
      {"right", R"({"code":"1234"})", 200, R"({"ok":true})", 0},
      {"separators", R"({"code":"12-3 4"})", 200, R"({"ok":true})", 0},
      {"wrong", R"({"code":"4321"})", 400, R"({"error":"코드가 맞지 않습니다"})", 1},
      {"a letter", R"({"code":"12a4"})", 400, R"({"error":"코드가 맞지 않습니다"})", 1},
      {"empty body", "", 400, R"({"error":"코드가 맞지 않습니다"})", 1},
      {"not JSON", "code=1234", 400, R"({"error":"코드가 맞지 않습니다"})", 1},
      {"code not text", R"({"code":1234})", 400, R"({"error":"코드가 맞지 않습니다"})", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHost host;
    Server s(host);
    const Answer a = Split(Fetch(s.port, PostJSON(c.body)));
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.body, c.answer);
    EXPECT_NE(a.head.find("application/json; charset=utf-8"), std::string::npos);
    EXPECT_EQ(host.fails["127.0.0.1"], c.fails);
    // A right code earns a pass and retires the code, which crossed the
    // network in plain text.
    EXPECT_EQ(s.Web().Passes().For("127.0.0.1").size(), c.status == 200 ? 1u : 0u);
    EXPECT_EQ(host.code, c.status == 200 ? "9999" : "1234");
  }
}

TEST(PairCheck, ThreeWrongCodesBlockTheAddressWithoutCountingMore) {
  FakeHost host;
  Server s(host);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Split(Fetch(s.port, PostJSON(R"({"code":"0000"})"))).status, 400);
  const Answer a = Split(Fetch(s.port, PostJSON(R"({"code":"1234"})")));
  EXPECT_EQ(a.body, "{\"error\":\"" +
                        base::Sprintf("잘못된 코드가 여러 번 입력되어 '%s'이(가) %s 동안 여기서 보내는 코드를 받지 "
                                      "않습니다. 그 뒤에 다시 입력하세요.",
                                      "desk <1>", i18n::Seconds(60, i18n::Lang("ko"))) +
                        "\",\"wait\":60}");
  EXPECT_EQ(host.fails["127.0.0.1"], 3);
  EXPECT_TRUE(s.Web().Passes().For("127.0.0.1").empty());
}

TEST(PairCheck, AOneTimeCopyHasNoRightCode) {
  FakeHost host;
  host.code = "";
  Server s(host);
  EXPECT_EQ(Split(Fetch(s.port, PostJSON(R"({"code":""})"))).body, R"({"error":"코드가 맞지 않습니다"})");
  EXPECT_EQ(Split(Fetch(s.port, PostJSON(R"({"code":"1234"})"))).status, 400);
}

TEST(PairCheck, TheFormAnswersWithTheCommandForTheVisitor) {
  FakeHost host;
  Server s(host);
  const std::string base = "127.0.0.1:" + std::to_string(s.port);
  const std::string suffix = i18n::Current().Code() == "ko" ? "" : "/ko";
  const Answer once = Split(Fetch(s.port, PostForm("code=1234&how=once", kLinuxUA)));
  EXPECT_EQ(once.status, 200);
  EXPECT_NE(once.body.find(webport::HtmlEscape("curl -fo kp " + base + suffix + " && sh kp")), std::string::npos)
      << once.body;
  EXPECT_EQ(once.body.find("<script"), std::string::npos);

  host.code = "1234";
  const Answer inst = Split(Fetch(s.port, PostForm("code=1234&how=inst", kLinuxUA)));
  EXPECT_NE(inst.body.find(webport::HtmlEscape("curl -fo kp " + base + "/i" + suffix + " && sh kp")),
            std::string::npos);

  // Without the script the four keys post one digit each.
  host.code = "1234";
  const Answer keys = Split(Fetch(s.port, PostForm("code=1&code=2&code=3&code=4&how=inst", kLinuxUA)));
  EXPECT_EQ(keys.status, 200) << keys.body;

  const Answer wrong = Split(Fetch(s.port, PostForm("code=0000&how=inst", kLinuxUA)));
  EXPECT_EQ(wrong.status, 400);
  EXPECT_NE(wrong.body.find("코드가 맞지 않습니다"), std::string::npos);
  EXPECT_NE(wrong.body.find("<form"), std::string::npos);
}

}  // namespace
}  // namespace app::testing
