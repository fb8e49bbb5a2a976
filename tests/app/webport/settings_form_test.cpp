#include <gtest/gtest.h>

#include <regex>

#include "app/webport/fake_web_host.h"
#include "app/webport/web_client.h"

namespace app::testing {
namespace {

std::string Own(const Server& s) { return "Host: localhost:" + std::to_string(s.port) + "\r\n"; }

std::string Post(const Server& s, std::string_view body) {
  return "POST /settings HTTP/1.1\r\nAccept-Language: ko\r\n" + Own(s) +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

// The page's token, read from the page as a browser would.
std::string Token(const Server& s) {
  const std::string page = Split(Fetch(s.port, Get("/settings", Own(s)))).body;
  std::smatch m;
  if (!std::regex_search(page, m, std::regex("name=\"token\" value=\"([0-9a-f]{16})\""))) return "";
  return m[1];
}

TEST(SettingsForm, ThePageShowsWhatTheNodeHas) {
  FakeHost host;
  host.peers = {{"left <b>", geom::Left, true}, {"nowhere", geom::None, false}};
  Server s(host);
  const Answer a = Split(Fetch(s.port, Get("/settings", Own(s))));
  EXPECT_EQ(a.status, 200);
  EXPECT_NE(a.body.find("<html lang=\"ko\">"), std::string::npos);
  EXPECT_NE(a.body.find("name=\"peer0\" value=\"left &lt;b&gt;\""), std::string::npos);
  EXPECT_NE(a.body.find("<option value=\"left\" selected>"), std::string::npos);
  EXPECT_EQ(a.body.find("<option value=\"right\" selected>"), std::string::npos);
  EXPECT_NE(a.body.find("제어 가능"), std::string::npos);
  EXPECT_NE(a.body.find("제어 허용 안 함"), std::string::npos);
  EXPECT_NE(a.body.find("name=\"clip_share\" value=\"1\" checked"), std::string::npos);
  EXPECT_NE(a.body.find("<b>1234</b>"), std::string::npos);
  EXPECT_EQ(a.body.find("<script"), std::string::npos);
  EXPECT_EQ(a.body.find("✔"), std::string::npos);
  EXPECT_NE(Split(Fetch(s.port, Get("/settings?saved=1", Own(s)))).body.find("✔"), std::string::npos);
  EXPECT_EQ(Split(Fetch(s.port, Get("/settings?saved=yes", Own(s)))).body.find("✔"), std::string::npos);

  host.clipboard = false;
  host.peers.clear();
  host.code = "";
  const Answer bare = Split(Fetch(s.port, Get("/settings", Own(s))));
  EXPECT_EQ(bare.body.find("clip_share"), std::string::npos);
  EXPECT_NE(bare.body.find("연결된 PC가 없습니다."), std::string::npos);
  EXPECT_NE(bare.body.find("<b></b>"), std::string::npos);
}

TEST(SettingsForm, PostsApplyOnlyWhatChanged) {
  struct Case {
    const char* name;
    bool clipboard;
    std::string form;  // after the token
    int status;
    bool clip_after;
    int clip_sets;
    std::map<std::string, std::string> places;
    int side_sets;
  };
  const std::map<std::string, std::string> before = {{"a", "left"}, {"b", "left-start"}};
  const std::vector<Case> cases = {
      {"unchanged page", true, "&clip_share=1&peer0=a&side0=left", 303, true, 0, before, 0},
      {"box unticked", true, "&peer0=a&side0=left", 303, false, 1, before, 0},
      {"aligned place becomes the whole side",
       true,
       "&clip_share=1&peer0=b&side0=left",
       303,
       true,
       0,
       {{"a", "left"}, {"b", "left"}},
       1},
      {"Korean side word",
       true,
       "&clip_share=1&peer0=a&side0=%EC%98%A4%EB%A5%B8%EC%AA%BD",
       303,
       true,
       0,
       {{"a", "right"}, {"b", "left-start"}},
       1},
      {"bad side skipped, later rows read",
       true,
       "&clip_share=1&peer0=a&side0=sideways&peer1=b&side1=bottom",
       303,
       true,
       0,
       {{"a", "left"}, {"b", "bottom"}},
       1},
      {"empty first row stops", true, "&clip_share=1&peer0=&side0=top&peer1=a&side1=top", 303, true, 0, before, 0},
      {"no clipboard ignores the box", false, "&peer0=a&side0=left", 303, true, 0, before, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHost host;
    host.clipboard = c.clipboard;
    host.places = before;
    Server s(host);
    const std::string token = Token(s);
    ASSERT_EQ(token.size(), 16u);
    const Answer a = Split(Fetch(s.port, Post(s, "token=" + token + c.form)));
    EXPECT_EQ(a.status, c.status);
    EXPECT_NE(a.head.find("Location: /settings?saved=1\r\n"), std::string::npos);
    EXPECT_EQ(host.clip, c.clip_after);
    EXPECT_EQ(host.clip_sets, c.clip_sets);
    EXPECT_EQ(host.places, c.places);
    EXPECT_EQ(host.side_sets, c.side_sets);
  }
}

// A computer whose side nobody chose is not shown on the side the node put
// it for now: its place reads as the console's status says it, and the page
// posted as shown leaves it unchosen.
TEST(SettingsForm, ASideNobodyChoseIsShownAsNotChosen) {
  FakeHost host;
  host.peers = {{"new", geom::Right, true, false}, {"chosen", geom::Bottom, true, true}};
  host.places = {{"chosen", "bottom"}};
  Server s(host);
  const Answer a = Split(Fetch(s.port, Get("/settings", Own(s))));
  EXPECT_NE(
      a.body.find("<select name=\"side0\"><option value=\"\" selected>위치 아직 정하지 않음(처음 계속 미는 쪽으로 "
                  "자동 결정)</option><option value=\"left\">"),
      std::string::npos)
      << a.body;
  EXPECT_EQ(a.body.find("<option value=\"right\" selected>"), std::string::npos);
  EXPECT_NE(a.body.find("<select name=\"side1\"><option value=\"left\">"), std::string::npos);
  EXPECT_NE(a.body.find("<option value=\"bottom\" selected>"), std::string::npos);

  const Answer posted =
      Split(Fetch(s.port, Post(s, "token=" + Token(s) + "&clip_share=1&peer0=new&side0=&peer1=chosen&side1=bottom")));
  EXPECT_EQ(posted.status, 303);
  EXPECT_EQ(host.side_sets, 0);
  EXPECT_EQ(host.places.count("new"), 0u);
}

TEST(SettingsForm, OnlyThirtyTwoRowsApply) {
  FakeHost host;
  Server s(host);
  std::string form = "token=" + Token(s) + "&clip_share=1";
  for (int i = 0; i < 40; ++i)
    form += "&peer" + std::to_string(i) + "=p" + std::to_string(i) + "&side" + std::to_string(i) + "=top";
  EXPECT_EQ(Split(Fetch(s.port, Post(s, form))).status, 303);
  EXPECT_EQ(host.side_sets, 32);
  EXPECT_EQ(host.places.count("p31"), 1u);
  EXPECT_EQ(host.places.count("p32"), 0u);
}

TEST(SettingsForm, APostWithoutTheTokenChangesNothing) {
  FakeHost host;
  host.places = {{"a", "left"}};
  Server s(host);
  for (const std::string& body :
       {std::string("peer0=a&side0=right"), std::string("token=0123456789abcdef&peer0=a&side0=right"),
        "token=" + Token(s) + "&peer0=a&side0=%zz"}) {
    SCOPED_TRACE(body);
    const Answer a = Split(Fetch(s.port, Post(s, body)));
    EXPECT_EQ(a.status, 403);
    EXPECT_EQ(a.body, "다시 시도해 주세요 (화면을 새로 고침하세요).\n");
  }
  EXPECT_EQ(host.places["a"], "left");
  EXPECT_EQ(host.clip_sets, 0);
}

}  // namespace
}  // namespace app::testing
