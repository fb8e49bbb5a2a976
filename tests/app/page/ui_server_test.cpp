// The loopback UI server of a running node over real loopback sockets: the
// Host guard, the token, the security headers, the page files, the
// translation script, the one-use launch address and every API route.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>

#include "app/harness.h"
#include "app/page/files_pair.h"
#include "app/values/values.h"
#include "app/webport/http.h"
#include "app/webport/web_client.h"
#include "fakes/scoped_env.h"
#include "fakes/temp_home.h"
#include "i18n/i18n.h"
#include "install/install.h"

namespace app::testing {
namespace {

using nlohmann::json;

std::string Tr(std::string_view ko) { return std::string(i18n::T(ko)); }

// A node with its UI server started, and a client that speaks to it.
class UIServer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(a.node && b.node) << a.error << b.error;
    auto page = a.node->Page().StartUI(a.stop.get_token());
    ASSERT_TRUE(page) << page.error().Text();
    const std::regex shape(R"(http://127\.0\.0\.1:(\d+)/\?t=([0-9a-f]{16}))");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(*page, m, shape)) << *page;
    port = std::stoi(m[1].str());
    token = m[2].str();
    EXPECT_EQ(a.node->Page().PageAddress(), *page);
  }

  httplib::Client Client() {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(30, 0);
    return c;
  }
  std::string Host() const { return "127.0.0.1:" + std::to_string(port); }

  // A request with the given method, path, Host, token and JSON body.
  httplib::Result Send(const std::string& method, const std::string& path, const std::string& body = "{}",
                       const std::string& tok = "\x01", const std::string& host = "",
                       const std::string& type = "application/json") {
    httplib::Headers h{{"Host", host.empty() ? Host() : host}};
    const std::string& t = tok == "\x01" ? token : tok;
    if (!t.empty()) h.emplace("X-Token", t);
    auto c = Client();
    if (method == "GET") return c.Get(path, h);
    if (method == "PUT") return c.Put(path, h, body, type);
    return c.Post(path, h, body, type);
  }
  httplib::Result Post(const std::string& route, const json& body) {
    return Send("POST", "/api/" + route, body.dump());
  }

  Lines lines;
  std::atomic<int> quits{0};
  TestNode a{"a", kIdA, [this](settings::Options& o) { o.Quit = [this] { quits.fetch_add(1); }; }};
  TestNode b{"b", kIdB};
  int port = 0;
  std::string token;
};

// `cache`: the Cache-Control the answer has ("no-cache" for the page's fixed
// files, which the browser keeps and asks again by their tags).
void ExpectSecurityHeaders(const httplib::Response& r, bool present, const char* cache = "no-store") {
  const std::pair<const char*, const char*> headers[] = {
      {"Cache-Control", cache},
      {"X-Content-Type-Options", "nosniff"},
      {"Referrer-Policy", "no-referrer"},
      {"Content-Security-Policy",
       "default-src 'self'; img-src 'self' data:; style-src 'self'; script-src 'self'; connect-src 'self'; "
       "frame-ancestors 'none'"},
  };
  for (const auto& [k, v] : headers) {
    if (present) {
      EXPECT_EQ(r.get_header_value(k), v) << k;
    } else {
      EXPECT_FALSE(r.has_header(k)) << k;
    }
  }
  EXPECT_FALSE(r.has_header("Access-Control-Allow-Origin"));
}

TEST_F(UIServer, OnlyItsOwnHostIsServed) {
  const std::string p = std::to_string(port);
  struct Case {
    std::string host;
    int status;
  };
  const Case cases[] = {
      {"127.0.0.1:" + p, 200}, {"localhost:" + p, 200}, {"127.0.0.1", 403},         {"localhost", 403},
      {"[::1]:" + p, 403},     {"LOCALHOST:" + p, 403}, {"evil.example:" + p, 403}, {"127.0.0.1:" + p + "0", 403},
  };
  for (const auto& c : cases) {
    for (const std::string path : {"/", "/i18n.js", "/api/state", "/icon.svg"}) {
      auto r = Send("GET", path, "", token, c.host);
      ASSERT_TRUE(r) << c.host;
      EXPECT_EQ(r->status, c.status) << c.host << " " << path;
      if (c.status == 403) {
        EXPECT_EQ(r->body, "forbidden");
        EXPECT_EQ(r->get_header_value("Content-Type"), "text/plain; charset=utf-8");
      }
      ExpectSecurityHeaders(*r, c.status != 403, path == "/api/state" ? "no-store" : "no-cache");
    }
  }
}

TEST_F(UIServer, ServesThePageFilesAndTheTranslations) {
  struct Case {
    std::string path;
    int status;
    std::string type;
  };
  const Case cases[] = {
      {"/", 200, "text/html; charset=utf-8"},
      {"/index.html", 200, "text/html; charset=utf-8"},
      {"/icon.svg", 200, "image/svg+xml"},
      {"/i18n.js", 200, "text/javascript; charset=utf-8"},
      {"/missing.css", 404, "text/plain; charset=utf-8"},
      {"/../CMakeLists.txt", 404, "text/plain; charset=utf-8"},
  };
  for (const auto& c : cases) {
    auto r = Send("GET", c.path, "", "");
    ASSERT_TRUE(r) << c.path;
    EXPECT_EQ(r->status, c.status) << c.path;
    EXPECT_EQ(r->get_header_value("Content-Type"), c.type) << c.path;
    ExpectSecurityHeaders(*r, true, c.status == 200 ? "no-cache" : "no-store");
  }
  EXPECT_NE(Send("GET", "/", "", "")->body.find("<html"), std::string::npos);
  EXPECT_NE(Send("GET", "/icon.svg", "", "")->body.find("<svg"), std::string::npos);

  // The script carries the program's language, not the browser's.
  const std::string script = Send("GET", "/i18n.js", "", "")->body;
  ASSERT_TRUE(script.starts_with("window.KP_I18N=") && script.ends_with(";")) << script;
  const json j = json::parse(script.substr(15, script.size() - 16));
  ASSERT_EQ(j.size(), 3u);
  EXPECT_EQ(j.begin().key(), "dict");
  EXPECT_EQ(j["lang"], i18n::Current().Code());
  EXPECT_EQ(j["html"], i18n::Current().HTML());
  EXPECT_EQ(j["dict"].size(), i18n::Current().Dict().size());
}

// The page's script is a set of modules: the document names the first and
// each names those it imports. A browser runs a module only when it comes
// with a JavaScript type, and only from this server, so every one of them,
// followed from the document as the browser does, must be served so.
TEST_F(UIServer, ServesEveryScriptModuleOfThePageAsJavaScript) {
  const std::string doc = Send("GET", "/", "", "")->body;
  std::vector<std::string> todo;
  const std::regex entry("<script type=\"module\" src=\"(/[^\"]+)\"></script>");
  for (std::sregex_iterator it(doc.begin(), doc.end(), entry), end; it != end; ++it) todo.push_back((*it)[1]);
  ASSERT_FALSE(todo.empty()) << doc;
  const std::regex imports("^import \\{[^}]*\\} from '\\./([^']+)';$", std::regex::multiline);
  std::set<std::string> seen;
  while (!todo.empty()) {
    const std::string path = todo.back();
    todo.pop_back();
    if (!seen.insert(path).second) continue;
    auto r = Send("GET", path, "", "");
    ASSERT_TRUE(r) << path;
    EXPECT_EQ(r->status, 200) << path;
    EXPECT_EQ(r->get_header_value("Content-Type"), "text/javascript; charset=utf-8") << path;
    ExpectSecurityHeaders(*r, true, "no-cache");
    const std::string dir = path.substr(0, path.rfind('/') + 1);
    for (std::sregex_iterator it(r->body.begin(), r->body.end(), imports), end; it != end; ++it) {
      todo.push_back(dir + std::string((*it)[1]));
    }
  }
  // The entry and the parts it is made of.
  EXPECT_GT(seen.size(), 2u);
  EXPECT_TRUE(seen.contains("/parts/kit.js"));
}

TEST_F(UIServer, TheTokenGuardsEveryRoute) {
  const std::string routes[] = {"state",   "upload",   "open",     "quit",      "side",       "code",
                                "home",    "block",    "invite",   "prompt",    "update",     "answer",
                                "cancel",  "newcode",  "restart",  "install",   "address",    "arrange",
                                "connect", "feedback", "settings", "sendfiles", "disconnect", "nosuch"};
  for (const auto& route : routes) {
    const std::string method = route == "state" ? "GET" : "POST";
    const std::string wrong_token(token.size(), token[0] == 'a' ? 'b' : 'a');
    for (const std::string& tok : {std::string(), wrong_token, token.substr(0, 15), token + "0", std::string("X")}) {
      auto r = Send(method, "/api/" + route, "{}", tok);
      ASSERT_TRUE(r) << route;
      EXPECT_EQ(r->status, 403) << route << " token " << tok;
      EXPECT_EQ(r->body, "forbidden");
      ExpectSecurityHeaders(*r, true);
    }
    // The right token behind a foreign Host gets nowhere either.
    EXPECT_EQ(Send(method, "/api/" + route, "{}", token, "attacker.example:" + std::to_string(port))->status, 403);
  }
  EXPECT_EQ(quits.load(), 0);
}

TEST_F(UIServer, MethodsTypesAndBodies) {
  struct Case {
    std::string method, path, body, type;
    int status;
    std::string reply;
  };
  const std::string bad = json{{"error", Tr("잘못된 요청입니다")}}.dump() + "\n";
  const std::string ok = "{\"ok\":true}\n";
  const Case cases[] = {
      {"GET", "/api/home", "", "application/json", 400, "bad request"},
      {"PUT", "/api/home", "{}", "application/json", 400, "bad request"},
      {"POST", "/api/home", "{}", "text/plain", 400, "bad request"},
      {"POST", "/api/home", "{}", "application/x-www-form-urlencoded", 400, "bad request"},
      {"POST", "/api/home", "{}", "application/json; charset=utf-8", 200, ok},
      {"POST", "/api/state", "{}", "application/json", 404, "404 page not found"},
      {"POST", "/api/nosuch", "{}", "application/json", 404, "404 page not found"},
      {"POST", "/api/home", "[1]", "application/json", 400, bad},
      {"POST", "/api/home", "{", "application/json", 400, bad},
      {"POST", "/api/open", "{\"what\":5}", "application/json", 400, bad},
      {"POST", "/api/block", "{\"block\":\"yes\"}", "application/json", 400, bad},
      {"POST", "/api/arrange", "{\"monitors\":[{\"x\":4294967296}]}", "application/json", 400, bad},
      {"POST", "/api/open", "{\"what\":\"" + std::string(70000, 'x') + "\"}", "application/json", 400, bad},
      {"POST", "/api/open", "{\"what\":\"" + std::string(3 << 20, 'x') + "\"}", "application/json", 400, bad},
      {"POST", "/api/open", "{\"what\":null,\"unknown\":[1,2]}", "application/json", 200, ok},
  };
  for (const auto& c : cases) {
    auto r = Send(c.method, c.path, c.body, token, "", c.type);
    ASSERT_TRUE(r) << c.method << " " << c.path;
    EXPECT_EQ(r->status, c.status) << c.method << " " << c.path << " " << c.body.substr(0, 40);
    EXPECT_EQ(r->body, c.reply) << c.method << " " << c.path;
    const bool plain = c.reply == "bad request" || c.reply.starts_with("404");
    EXPECT_EQ(r->get_header_value("Content-Type"),
              plain ? "text/plain; charset=utf-8" : "application/json; charset=utf-8");
  }
}

TEST_F(UIServer, RoutesCallTheNodesOperations) {
  a.Dial(b);
  ASSERT_TRUE(Linked(a, b));
  const std::string bid = b.node->ID();
  struct Case {
    std::string route;
    json body;
    int status;
    std::string error;  // the error text; empty: {"ok":true}
  };
  const Case cases[] = {
      {"open", {{"what", "nothing"}}, 200, ""},
      {"home", json::object(), 200, ""},
      {"side", {{"id", "cccccccccccccccc"}, {"side", "left"}}, 400, Tr("위치를 바꿀 수 없습니다")},
      {"side", {{"id", bid}, {"side", "sideways"}}, 400, Tr("위치를 바꿀 수 없습니다")},
      {"side", {{"id", bid}, {"side", "left"}, {"align", "start"}}, 200, ""},
      {"block", {{"id", bid}}, 400, Tr("바꿀 수 없습니다")},
      {"block", {{"id", bid}, {"block", true}}, 200, ""},
      {"block", {{"id", bid}, {"block", false}}, 200, ""},
      {"answer", {{"id", "gone"}, {"allow", true}}, 400, Tr("이미 끝난 요청입니다")},
      {"cancel", {{"id", "gone"}}, 200, ""},
      {"restart", json::object(), 400, Tr("다시 시작할 수 없습니다")},
      {"address", {{"addr", "192.168.0.10 x"}}, 400, Tr("IP 주소를 확인하세요 (예: 192.168.0.10)")},
      {"address", {{"addr", "a/b"}}, 400, Tr("IP 주소를 확인하세요 (예: 192.168.0.10)")},
      {"address", {{"addr", "   "}}, 400, Tr("IP 주소를 확인하세요 (예: 192.168.0.10)")},
      {"address", {{"addr", " 127.0.0.1:1 "}}, 200, ""},
      {"upload", json::object(), 400, Tr("잘못된 요청입니다")},
      // Feedback is checked before anything is sent.
      {"feedback", {{"title", " "}, {"body", "x"}}, 400, Tr("제목을 입력하세요.")},
      {"feedback", {{"title", "t"}}, 400, Tr("내용을 입력하세요.")},
  };
  for (const auto& c : cases) {
    auto r = Post(c.route, c.body);
    ASSERT_TRUE(r) << c.route;
    EXPECT_EQ(r->status, c.status) << c.route << " " << c.body.dump();
    const std::string want = c.error.empty() ? "{\"ok\":true}\n" : json{{"error", c.error}}.dump() + "\n";
    EXPECT_EQ(r->body, want) << c.route << " " << c.body.dump();
  }
  EXPECT_EQ(a.Layout("b"), "left-start");

  // A new code answers with the code, which the node then uses.
  auto code = Post("newcode", json::object());
  ASSERT_TRUE(code);
  ASSERT_EQ(code->status, 200);
  const json cj = json::parse(code->body);
  EXPECT_EQ(cj.size(), 1u);
  EXPECT_EQ(cj["code"].get<std::string>(), a.node->Settings().Code());

  // Quit answers first and ends the run through the options afterwards.
  auto quit = Post("quit", json::object());
  ASSERT_TRUE(quit);
  EXPECT_EQ(quit->body, "{\"ok\":true}\n");
  EXPECT_TRUE(Eventually([&] { return quits.load() == 1; }));

  // Disconnect ends the link.
  EXPECT_EQ(Post("disconnect", {{"id", bid}})->status, 200);
  // The link may leave the table between two looks: it is looked up once.
  EXPECT_TRUE(Eventually([&] {
    const auto l = a.LinkTo(b);
    return !l || l->IsDone();
  }));
}

TEST_F(UIServer, SettingsApplyKeyByKeyAndStopAtTheFirstFailure) {
  ASSERT_FALSE(a.node->Awake().On());
  const auto [mod, key] = a.node->Hotkey().Names();

  // The name is checked first: nothing after it is applied.
  auto r = Post("settings", {{"name", ""}, {"keepAwake", true}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(json::parse(r->body)["error"], Tr("이름은 1~40자로 입력하세요"));
  EXPECT_FALSE(a.node->Awake().On());

  // A modifier that is no choice fails after the clipboard switch.
  r = Post("settings", {{"clipShare", false}, {"cursorMod", "hyper"}, {"keepAwake", true}});
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(json::parse(r->body)["error"], Tr("고를 수 없는 조합 키입니다"));
  EXPECT_FALSE(a.node->Clip().ShareOn());
  EXPECT_FALSE(a.node->Awake().On());

  // Only the key keeps the modifier in use.
  r = Post("settings", {{"cursorHotkey", "F9"}, {"keepAwake", true}, {"autoConnect", false}, {"name", "renamed"}});
  EXPECT_EQ(r->body, "{\"ok\":true}\n");
  EXPECT_EQ(a.node->Hotkey().Names(), std::make_pair(mod, std::string("F9")));
  EXPECT_TRUE(a.node->Awake().On());
  EXPECT_EQ(a.node->Settings().Name(), "renamed");
  EXPECT_FALSE(a.node->Settings().AutoConnect());
  (void)key;
}

// The start-at-login switch records that the user has chosen, so that an
// install or update later leaves the choice alone; a switch that could not
// be changed records nothing.
TEST_F(UIServer, TheStartAtLoginSwitchRecordsTheUsersChoice) {
  const auto chosen = [&] {
    bool set = false;
    a.cfg->Read([&](const config::Config& c) { set = c.auto_start_set; });
    return set;
  };
  testing_env::TempHome home;
  ASSERT_TRUE(home.Ok());
  {
    // A settings folder that is a file: the switch fails and nothing is
    // recorded.
    const auto blocker = home.Root() / "not-a-folder";
    std::ofstream(blocker) << "x";
    testing_env::ScopedEnv env("XDG_CONFIG_HOME", blocker.c_str());
    auto r = Post("settings", {{"autoStart", true}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400) << r->body;
    EXPECT_FALSE(chosen());
  }
  for (const bool on : {true, false}) {
    auto r = Post("settings", {{"autoStart", on}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "{\"ok\":true}\n") << on;
    EXPECT_EQ(std::filesystem::exists(home.Home() / ".config/autostart/kestrelpass.desktop"), on);
    EXPECT_TRUE(chosen()) << on;
  }
  std::ifstream saved(a.dir.Path() / "kestrelpass.json");
  const std::string text((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("\"auto_start_set\": true"), std::string::npos) << text;
}

// Start at login names a program that is there: the installed copy when
// one exists, else the copy that is running (a downloaded copy that was
// never installed must not point the login at an install folder that does
// not exist).
TEST(UIServerStartAtLogin, NamesAProgramThatIsThere) {
  testing_env::TempHome home;
  ASSERT_TRUE(home.Ok());
  const std::filesystem::path self = home.Root() / "Downloads" / "KestrelPass-linux-x64";
  std::filesystem::create_directories(self.parent_path());
  testing_files::WriteFile(self, "program");
  TestNode n{"n", kIdA, [&](settings::Options& o) { o.SelfPath = self.string(); }};
  ASSERT_TRUE(n.node) << n.error;
  auto page = n.node->Page().StartUI(n.stop.get_token());
  ASSERT_TRUE(page) << page.error().Text();
  const std::regex shape(R"(http://127\.0\.0\.1:(\d+)/\?t=([0-9a-f]{16}))");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(*page, m, shape)) << *page;
  const std::string installed = install::InstalledProgram();
  ASSERT_FALSE(installed.empty());
  struct Case {
    const char* name;
    bool installed_exists;
    std::string want;
  };
  for (const Case& c : {Case{"not installed", false, self.string()}, Case{"installed", true, installed}}) {
    if (c.installed_exists) {
      std::filesystem::create_directories(std::filesystem::path(installed).parent_path());
      testing_files::WriteFile(installed, "installed program");
    }
    httplib::Client cli("127.0.0.1", std::stoi(m[1].str()));
    cli.set_read_timeout(30, 0);
    auto r = cli.Post("/api/settings", {{"X-Token", m[2].str()}}, R"({"autoStart": true})", "application/json");
    ASSERT_TRUE(r) << c.name;
    ASSERT_EQ(r->body, "{\"ok\":true}\n") << c.name;
    std::ifstream entry(install::AutostartFile());
    const std::string text((std::istreambuf_iterator<char>(entry)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("Exec=" + install::ExecValue(c.want, "-tray")), std::string::npos) << c.name << "\n" << text;
  }
}

// A build without a feedback address does not offer feedback, and a message
// sent anyway is answered with that, not with a fault of the connection.
TEST_F(UIServer, FeedbackWithoutAnAddressSaysSo) {
  if (!values::feedbackURL().empty()) GTEST_SKIP() << "this build has a feedback address";
  auto state = Send("GET", "/api/state");
  ASSERT_TRUE(state);
  EXPECT_EQ(json::parse(state->body)["self"]["feedback"], false);
  auto r = Post("feedback", {{"title", "Idea"}, {"body", "More keys"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(json::parse(r->body)["error"], Tr("이 빌드에는 의견을 보낼 곳이 설정되어 있지 않습니다"));
  // The checks of what was typed still come first.
  r = Post("feedback", {{"title", " "}, {"body", "x"}});
  EXPECT_EQ(json::parse(r->body)["error"], Tr("제목을 입력하세요."));
}

TEST_F(UIServer, TheLaunchAddressWorksOnceAndTheTokenStaysOutOfTheLog) {
  const std::string launch = a.node->Page().LaunchAddress();
  ASSERT_TRUE(launch.starts_with("http://127.0.0.1:" + std::to_string(port) + "/launch/")) << launch;
  EXPECT_EQ(launch.find(token), std::string::npos);
  const std::string path = launch.substr(launch.find("/launch/"));
  auto first = Send("GET", path, "", "");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 303);
  EXPECT_EQ(first->get_header_value("Location"), a.node->Page().PageAddress());
  auto again = Send("GET", path, "", "");
  EXPECT_EQ(again->status, 403);
  EXPECT_EQ(again->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(Send("GET", "/launch/00", "", "")->status, 403);
  // A later launch address replaces the earlier one.
  const std::string second = a.node->Page().LaunchAddress();
  EXPECT_NE(second, launch);
  EXPECT_EQ(Send("GET", second.substr(second.find("/launch/")), "", "")->status, 303);

  for (const auto& line : lines.All()) EXPECT_EQ(line.find(token), std::string::npos) << line;
}

// A launch address opened again (a reload, a bookmark) says what it was and
// where the settings open now, in the browser's language, and is kept by
// no cache.
TEST_F(UIServer, AUsedLaunchAddressSaysWhereTheSettingsOpenAgain) {
  const std::string launch = a.node->Page().LaunchAddress();
  const std::string path = launch.substr(launch.find("/launch/"));
  ASSERT_EQ(Send("GET", path, "", "")->status, 303);
  struct Case {
    std::string accept;  // the browser's Accept-Language; "" none
    i18n::Lang lang;
  };
  const Case cases[] = {
      {"de-DE,de;q=0.9,en;q=0.5", i18n::Lang("de")},
      {"en-US,en;q=0.9", i18n::Lang("en")},
      {"ko-KR", i18n::Lang("ko")},
      {"", i18n::Current()},
  };
  for (const std::string& used : {path, std::string("/launch/00")}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(used + " " + c.accept);
      httplib::Headers h{{"Host", Host()}};
      if (!c.accept.empty()) h.emplace("Accept-Language", c.accept);
      auto r = Client().Get(used, h);
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status, 403);
      EXPECT_EQ(r->get_header_value("Content-Type"), "text/html; charset=utf-8");
      EXPECT_EQ(r->get_header_value("Cache-Control"), "no-store");
      EXPECT_EQ(r->get_header_value("Content-Security-Policy"),
                "default-src 'none'; style-src 'unsafe-inline'; font-src 'self'; frame-ancestors 'none'");
      EXPECT_NE(r->body.find("<html lang=\"" + c.lang.HTML() + "\">"), std::string::npos) << r->body;
      EXPECT_NE(r->body.find(std::string(c.lang.T("이 주소는 이미 한 번 열렸습니다"))), std::string::npos) << r->body;
      const std::string advice = webport::HtmlEscape(
          c.lang.T("이 주소는 KestrelPass 설정 화면을 한 번만 엽니다. 다시 열려면 KestrelPass에서 여세요: 프로그램 "
                   "창이나 알림 영역 아이콘에서 열거나, KestrelPass를 한 번 더 실행하거나, 콘솔에서 실행 중이면 그 "
                   "콘솔에 '설정'을 입력하세요."));
      EXPECT_NE(r->body.find(advice), std::string::npos) << r->body;
      EXPECT_EQ(r->body.find("<script"), std::string::npos);
    }
  }
  // Still one use: the address sent nobody to the page again.
  EXPECT_EQ(Send("GET", path, "", "")->get_header_value("Location"), "");
}

// The page's fixed files carry a tag and are kept by the browser: asked
// again with that tag they come back as 304 without a body; the state and
// the API answers are never kept.
TEST_F(UIServer, TheFixedFilesAreKeptAndAskedAgainByTheirTags) {
  const std::string paths[] = {"/", "/index.html", "/app.css", "/app.js", "/parts/kit.js", "/icon.svg", "/i18n.js"};
  std::set<std::string> tags;
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    auto first = Send("GET", path, "", "");
    ASSERT_TRUE(first);
    ASSERT_EQ(first->status, 200);
    ASSERT_FALSE(first->body.empty());
    const std::string tag = first->get_header_value("ETag");
    ASSERT_TRUE(tag.size() > 2 && tag.front() == '"' && tag.back() == '"') << tag;
    tags.insert(tag);
    ExpectSecurityHeaders(*first, true, "no-cache");

    // The same tag (alone, weak, or in a list): not modified, no body.
    for (const std::string& asked : {tag, "W/" + tag, "\"0\", " + tag, std::string("*")}) {
      auto kept = Client().Get(path, {{"Host", Host()}, {"If-None-Match", asked}});
      ASSERT_TRUE(kept) << asked;
      EXPECT_EQ(kept->status, 304) << asked;
      EXPECT_EQ(kept->body, "") << asked;
      EXPECT_EQ(kept->get_header_value("ETag"), tag);
      EXPECT_EQ(kept->get_header_value("Cache-Control"), "no-cache");
    }
    // Another tag: the whole file again.
    auto other = Client().Get(path, {{"Host", Host()}, {"If-None-Match", "\"0\""}});
    ASSERT_TRUE(other);
    EXPECT_EQ(other->status, 200);
    EXPECT_EQ(other->body, first->body);
    EXPECT_EQ(other->get_header_value("ETag"), tag);
  }
  // "/" and "/index.html" are one file; every other file has its own tag.
  EXPECT_EQ(tags.size(), std::size(paths) - 1);

  // The state is answered whole whatever the request names, and kept nowhere.
  auto state = Client().Get("/api/state", {{"Host", Host()}, {"X-Token", token}, {"If-None-Match", "*"}});
  ASSERT_TRUE(state);
  EXPECT_EQ(state->status, 200);
  EXPECT_FALSE(state->has_header("ETag"));
  ExpectSecurityHeaders(*state, true);
}

// A local program is the attacker here: each request is bounded before the
// Host and the token are known, and slow callers leave the page answering.
TEST_F(UIServer, ABodyIsNotReadBeforeTheTokenIsChecked) {
  for (const std::string method : {"DELETE", "POST", "PUT"}) {
    SCOPED_TRACE(method);
    RawClient c("127.0.0.1", static_cast<uint16_t>(port));
    ASSERT_TRUE(c.Ok());
    // 64 MiB announced, 64 KiB sent (within what the socket buffers hold,
    // so sending never waits on the server): the refusal comes without
    // waiting for the rest.
    ASSERT_TRUE(c.Send(method + " /api/state HTTP/1.1\r\nHost: " + Host() +
                       "\r\nContent-Type: application/json\r\nContent-Length: 67108864\r\n\r\n" +
                       std::string(1 << 16, 'x')));
    const Answer a = Split(c.ReadAll());
    EXPECT_EQ(a.status, 403) << a.head;
    EXPECT_EQ(a.body, "forbidden");
  }
}

TEST_F(UIServer, EndlessHeadersAreCutOffWithoutAnAnswer) {
  for (const std::string& host : {std::string("evil.example"), Host()}) {
    SCOPED_TRACE(host);
    RawClient c("127.0.0.1", static_cast<uint16_t>(port));
    ASSERT_TRUE(c.Ok());
    std::string lines;
    for (int i = 0; i < 4096; ++i) lines += "X-Filler: " + std::to_string(i) + "\r\n";
    // A million header lines: the server stops reading long before.
    bool sent = c.Send("GET /api/state HTTP/1.1\r\nHost: " + host + "\r\nX-Token: " + token + "\r\n");
    for (int i = 0; sent && i < 256; ++i) sent = c.Send(lines);
    if (sent) sent = c.Send("\r\n");
    const std::string answer = c.ReadAll();
    EXPECT_TRUE(!sent || answer.empty()) << answer.substr(0, 100);
  }
  // The server is still there.
  EXPECT_EQ(Send("GET", "/api/state")->status, 200);
}

TEST_F(UIServer, ThePageKeepsAnsweringWhileSlowCallersHoldConnections) {
  // Callers that send their request a byte at a time, and more that send
  // nothing at all: more in all than the server serves at once.
  std::vector<std::unique_ptr<RawClient>> slow, idle;
  for (int i = 0; i < 16; ++i) {
    slow.push_back(std::make_unique<RawClient>("127.0.0.1", static_cast<uint16_t>(port)));
    ASSERT_TRUE(slow.back()->Ok());
  }
  for (int i = 0; i < 100; ++i) {
    idle.push_back(std::make_unique<RawClient>("127.0.0.1", static_cast<uint16_t>(port)));
    ASSERT_TRUE(idle.back()->Ok());
  }
  std::atomic<bool> done{false};
  std::jthread trickle([&] {
    const std::string request = "GET /api/state HTTP/1.1\r\nHost: " + Host() + "\r\n";
    for (size_t i = 0; !done.load(); i = (i + 1) % request.size()) {
      for (auto& c : slow) (void)c->Send(request.substr(i, 1));
      std::this_thread::sleep_for(200ms);  // the slow callers' pace is what this test is about
    }
  });
  // The page's polls are answered meanwhile, one after another.
  for (int i = 0; i < 4; ++i) {
    auto c = Client();
    c.set_read_timeout(20, 0);
    auto r = c.Get("/api/state?since=0", httplib::Headers{{"Host", Host()}, {"X-Token", token}});
    ASSERT_TRUE(r) << "poll " << i;
    EXPECT_EQ(r->status, 200);
  }
  done.store(true);
}

// The run may end before the server's stop task has begun (a busy machine
// starts that task late): the server stops all the same, and so does the
// node.
TEST(UIServerStop, ARunThatEndedBeforeTheStopTaskBeganStillStopsTheServer) {
  TestNode a("a", kIdA);
  ASSERT_TRUE(a.node) << a.error;
  std::stop_source run;
  run.request_stop();
  auto page = a.node->Page().StartUI(run.get_token());
  ASSERT_TRUE(page) << page.error().Text();
  const int port = std::stoi(page->substr(17, page->find('/', 17) - 17));
  // A stopped server refuses the connection (or drops one it had not
  // served yet); a running one answers.
  const bool stopped = Eventually(
      [&] {
        httplib::Client c("127.0.0.1", port);
        return !c.Get("/");
      },
      30s);
  if (!stopped) {
    // The stop task is stuck, so waiting for the node's tasks would never
    // end: the node is left running and the failure reported.
    (void)a.node.release();
    FAIL() << "the UI server still answers after its run ended";
  }
}

// Files dropped on a peer in the page: uploaded item by item into this
// node's staging area, then sent to the peer, which saves them.
TEST(UIUpload, ATreeIsUploadedThenReceivedByThePeer) {
  FilesPair pair;
  ASSERT_NO_FATAL_FAILURE(pair.Start());
  const std::string& token = pair.token;
  httplib::Client cl("127.0.0.1", pair.port);

  const std::string batch = "0123456789abcdef01234567";
  const auto upload = [&](const std::string& id, const std::string& path, const std::string& body,
                          const std::string& dir, const std::string& time) {
    httplib::Headers h{{"X-Token", token}, {"X-Batch", id}, {"X-Path", path}};
    if (!dir.empty()) h.emplace("X-Dir", dir);
    if (!time.empty()) h.emplace("X-Time", time);
    auto r = cl.Post("/api/upload", h, body, "application/octet-stream");
    return r ? std::make_pair(r->status, r->body) : std::make_pair(0, std::string());
  };
  const std::string ok = "{\"ok\":true}\n";
  const std::string bad = json{{"error", Tr("잘못된 요청입니다")}}.dump() + "\n";
  const std::string unsafe = json{{"error", Tr("쓸 수 없는 파일 이름입니다")}}.dump() + "\n";
  struct Case {
    std::string id, path, body, dir, time;
    std::string want;
  };
  const Case cases[] = {
      {batch, "tree", "", "1", "", ok},
      {batch, "tree%2Fsub%2F%ED%95%9C%EA%B8%80%20%EC%9D%B4%EB%A6%84.txt", "안녕", "", "1700000000000", ok},
      {batch, "tree%2Fempty", "", "1", "", ok},
      {batch, "top+1.txt", "first", "", "0", ok},
      {batch, "top+1.txt", "second", "", "x", ok},
      {"0123456", "x.txt", "x", "", "", bad},
      {std::string(41, 'a'), "x.txt", "x", "", "", bad},
      {"0123456789ABCDEF", "x.txt", "x", "", "", bad},
      {std::string(8, 'a'), "x.txt", "x", "", "", ok},
      {batch, "%zz.txt", "x", "", "", bad},
      {batch, "%2", "x", "", "", bad},
      {batch, "..%2Fescape.txt", "x", "", "", unsafe},
      {batch, "tree%2F..%2F..%2Fescape.txt", "x", "", "", unsafe},
      {batch, "a%5Cb.txt", "x", "", "", unsafe},
      {batch, "", "x", "", "", unsafe},
  };
  for (const auto& c : cases) {
    const auto [status, body] = upload(c.id, c.path, c.body, c.dir, c.time);
    EXPECT_EQ(body, c.want) << c.id << " " << c.path;
    EXPECT_EQ(status, c.want == ok ? 200 : 400) << c.path;
  }
  // The token guards uploads before anything is stored.
  auto no_token = cl.Post("/api/upload", httplib::Headers{{"X-Batch", batch}, {"X-Path", "sneaky.txt"}}, "x",
                          "application/octet-stream");
  ASSERT_TRUE(no_token);
  EXPECT_EQ(no_token->status, 403);

  const auto staged = pair.Stage("a") / "out" / batch;
  EXPECT_FALSE(std::filesystem::exists(staged / "sneaky.txt"));
  EXPECT_FALSE(std::filesystem::exists(pair.Stage("a") / "escape.txt"));
  EXPECT_FALSE(std::filesystem::exists(pair.Stage("a") / "out" / "escape.txt"));
  const auto stamped = std::filesystem::last_write_time(staged / "tree/sub/한글 이름.txt");
  EXPECT_EQ(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::file_clock::to_sys(stamped).time_since_epoch())
          .count(),
      1700000000);

  // Sending: an unknown batch and a peer that is not linked are refused.
  const auto refusal = [](std::string_view ko) { return json{{"error", Tr(ko)}}.dump() + "\n"; };
  const auto send = [&](const std::string& id, const std::string& which) {
    auto r = cl.Post("/api/sendfiles", httplib::Headers{{"X-Token", token}}, json{{"id", id}, {"batch", which}}.dump(),
                     "application/json");
    return r ? r->body : std::string();
  };
  EXPECT_EQ(send(pair.b.node->ID(), "ffffffffffffffff"), refusal("보낼 파일이 없습니다"));
  EXPECT_EQ(send("cccccccccccccccc", std::string(8, 'a')), refusal("연결된 컴퓨터에만 보낼 수 있습니다"));
  EXPECT_FALSE(std::filesystem::exists(pair.Stage("a") / "out" / std::string(8, 'a')));

  EXPECT_EQ(send(pair.b.node->ID(), batch), ok);
  const auto down = pair.Downloads("b");
  ASSERT_TRUE(Eventually([&] {
    return std::filesystem::exists(down / "tree/sub/한글 이름.txt") && std::filesystem::exists(down / "top+1.txt") &&
           !std::filesystem::exists(staged);
  }));
  std::ifstream f(down / "top+1.txt", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}), "second");
  EXPECT_TRUE(std::filesystem::is_directory(down / "tree/empty"));
}

}  // namespace
}  // namespace app::testing
