// In window mode a connection request and the code prompt are answered only
// on the page: what the state document shows of them, and the API routes
// that answer them, between real nodes.
#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "app/harness.h"
#include "i18n/i18n.h"

namespace app::testing {
namespace {

using nlohmann::json;

// b runs in window mode with its UI server started; a belongs to another
// group.
class PageDialogs : public OtherGroupPeer {
 protected:
  void SetUp() override {
    OtherGroupPeer::SetUp();
    auto page = b.node->Page().StartUI(b.stop.get_token());
    ASSERT_TRUE(page) << page.error().Text();
    std::smatch m;
    ASSERT_TRUE(std::regex_match(*page, m, std::regex(R"(http://127\.0\.0\.1:(\d+)/\?t=([0-9a-f]{16}))")));
    port_ = std::stoi(m[1].str());
    token_ = m[2].str();
  }

  httplib::Headers Headers() const { return {{"Host", "127.0.0.1:" + std::to_string(port_)}, {"X-Token", token_}}; }
  json State() {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(30, 0);
    auto r = c.Get("/api/state", Headers());
    if (!r || r->status != 200) return json::object();
    return json::parse(r->body);
  }
  // The page's answer to one route; the reply's JSON.
  json Post(const std::string& route, const json& body) {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(30, 0);
    auto r = c.Post("/api/" + route, Headers(), body.dump(), "application/json");
    if (!r) return json{{"transport", "failed"}};
    json out = json::parse(r->body, nullptr, false);
    out["status"] = r->status;
    return out;
  }

  int port_ = 0;
  std::string token_;
};

TEST_F(PageDialogs, ARequestIsShownAndAllowedOnThePage) {
  ASSERT_TRUE(a.node->Pair().ConnectPeer({}, b.node->ID()));
  json request;
  ASSERT_TRUE(Eventually([&] {
    const json s = State();
    if (!s.contains("requests") || s["requests"].empty()) return false;
    request = s["requests"][0];
    return true;
  }));
  EXPECT_EQ(request["name"], "a");
  EXPECT_EQ(request["ip"], "127.0.0.1");
  ASSERT_TRUE(Eventually([&] { return !a.node->Pair().OutRequests().empty(); }));
  EXPECT_EQ(request["check"], a.node->Pair().OutRequests()[0].check);

  const json answered = Post("answer", {{"id", request["id"]}, {"allow", true}});
  EXPECT_EQ(answered["status"], 200) << answered.dump();
  ASSERT_TRUE(Linked(a, b));
  EXPECT_TRUE(State()["requests"].empty());
  // The request is over: a late answer is told so.
  const json late = Post("answer", {{"id", request["id"]}, {"allow", true}});
  EXPECT_EQ(late["status"], 400) << late.dump();
}

TEST_F(PageDialogs, AnInvitationOpensThePromptAndItsCodeLinks) {
  auto needs = a.node->Pair().InvitePeer({}, b.node->ID());
  ASSERT_TRUE(needs) << needs.error().Text();
  json prompt;
  ASSERT_TRUE(Eventually([&] {
    prompt = State().value("prompt", json());
    return prompt.is_object();
  }));
  EXPECT_EQ(prompt["addr"], "127.0.0.1:" + std::to_string(a.node->Port()));
  EXPECT_EQ(prompt["name"], "a");
  EXPECT_EQ(prompt["invited"], true);
  EXPECT_FALSE(prompt.contains("tries"));

  const json wrong = Post("prompt", {{"code", "9999"}});
  EXPECT_EQ(wrong["status"], 200) << wrong.dump();
  ASSERT_TRUE(Eventually([&] {
    const json p = State().value("prompt", json());
    return p.is_object() && p.value("error", "") == i18n::T("코드가 맞지 않습니다. 다시 확인해 주세요") &&
           p.value("tries", 0) == 1;
  }));
  const json right = Post("prompt", {{"code", "1234"}});
  EXPECT_EQ(right["status"], 200) << right.dump();
  ASSERT_TRUE(Linked(a, b));
  EXPECT_TRUE(State()["prompt"].is_null());
}

}  // namespace
}  // namespace app::testing
