// The update record of the state document and the /api/update route of a
// live node, against a local HTTPS update server.
#include <gtest/gtest.h>
#include <httplib.h>

#include <csignal>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/harness.h"
#include "fakes/update_server.h"
#include "i18n/i18n.h"

namespace app::testing {
namespace {

using nlohmann::json;
using testing_update::SigningKey;
using testing_update::UpdateServer;

// The node's UI server and a client with the token.
class Page {
 public:
  explicit Page(TestNode& n) {
    auto page = n.node->Page().StartUI(n.stop.get_token());
    if (!page) return;
    port_ = std::stoi(page->substr(17, page->find('/', 17) - 17));
    token_ = page->substr(page->find("?t=") + 3);
  }
  json State() {
    httplib::Client cl("127.0.0.1", port_);
    auto r = cl.Get("/api/state", httplib::Headers{{"X-Token", token_}});
    return r && r->status == 200 ? json::parse(r->body) : json();
  }
  // (status, body) of a POST to /api/update.
  std::pair<int, json> Update(const std::string& action) {
    httplib::Client cl("127.0.0.1", port_);
    cl.set_read_timeout(std::chrono::seconds(60));
    auto r = cl.Post("/api/update", httplib::Headers{{"X-Token", token_}}, json{{"action", action}}.dump(),
                     "application/json");
    if (!r) return {0, json()};
    return {r->status, json::parse(r->body, nullptr, false)};
  }

 private:
  int port_ = 0;
  std::string token_;
};

TEST(UpdateApi, RecordAndRoute) {
  std::signal(SIGPIPE, SIG_IGN);
  UpdateServer srv;
  ASSERT_TRUE(srv.Ok());
  SigningKey key;
  const std::string text =
      json{{"app", "KestrelPass"},
           {"version", "2.0.2"},
           {"files", {{"linux-amd64", {{"name", "k.AppImage"}, {"size", 4}, {"sha256", std::string(64, 'a')}}}}}}
          .dump();
  srv.Set("/dl/latest.json", UpdateServer::Answer{200, key.Envelope(text), {}, -1});

  std::mutex mu;
  std::vector<std::string> opened;
  TestNode n("desk", "aaaa", [&](settings::Options& o) {
    // The last run quit to update to this version.
    (void)o.Config->Update([](config::Config& c) { c.updated_to = "2.0.1"; });
    o.UpdateSource.url = srv.Url("/dl/latest.json");
    o.UpdateSource.key = key.Public();
    o.UpdateSource.platform = "linux-amd64";
    o.UpdateSource.ca_file = srv.CaFile();
    Fake(o).open_url = [&](const std::string& url) {
      std::lock_guard lock(mu);
      opened.push_back(url);
    };
  });
  ASSERT_TRUE(n.node) << n.error;
  Page page(n);

  ASSERT_TRUE(Eventually([&] { return page.State().contains("update"); }));
  json doc = page.State();
  EXPECT_EQ(doc["update"], json({{"state", "done"}, {"version", "2.0.1"}}));
  EXPECT_TRUE(doc["self"]["updatesSetUp"].get<bool>());
  EXPECT_EQ(page.Update("seen"), std::make_pair(200, json{{"ok", true}}));
  EXPECT_FALSE(page.State().contains("update"));

  // A console-mode run cannot update itself: the button opens the download
  // page and says so.
  auto [status, body] = page.Update("check");
  ASSERT_EQ(status, 200) << body.dump();
  EXPECT_EQ(body["state"], "download");
  EXPECT_EQ(body["version"], "2.0.2");
  EXPECT_TRUE(body["opened"].get<bool>());
  {
    std::lock_guard lock(mu);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(body["url"], opened[0]);
  }
  EXPECT_FALSE(page.State().contains("update"));

  EXPECT_EQ(page.Update("start"),
            std::make_pair(400, json{{"error", std::string(i18n::T("업데이트할 새 버전이 없습니다"))}}));
  EXPECT_EQ(page.Update("jump"), std::make_pair(400, json{{"error", std::string(i18n::T("알 수 없는 요청입니다"))}}));
}

}  // namespace
}  // namespace app::testing
