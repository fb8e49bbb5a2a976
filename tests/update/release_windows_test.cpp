// Checking for a release and downloading it over HTTPS on Windows, from a
// local server with a key and a certificate made by the test, and the GET's
// deadline and stop, which end an exchange by cutting its socket.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "base/path_text.h"
#include "fakes/files.h"
#include "fakes/scoped_env.h"
#include "fakes/update_server.h"
#include "i18n/i18n.h"
#include "update/http.h"
#include "update/release.h"

namespace update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_update::Sha256Hex;
using testing_update::SigningKey;
using testing_update::UpdateServer;
using Answer = UpdateServer::Answer;

const std::string kFile = "KestrelPass-2.0.2-setup.exe";
const std::string kBody(300000, 's');

using testing_env::ScopedEnv;

class ReleaseWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(srv_.Ok());
    from_.url = srv_.Url("/dl/latest.json");
    from_.key = key_.Public();
    from_.platform = "windows";
    from_.ca_file = srv_.CaFile();
  }

  void Publish(const std::string& version) {
    const auto files = nlohmann::json{
        {"windows", {{"name", kFile}, {"size", static_cast<int64_t>(kBody.size())}, {"sha256", Sha256Hex(kBody)}}}};
    const std::string manifest =
        nlohmann::json{{"app", "KestrelPass"}, {"version", version}, {"date", "2026-12-01"}, {"files", files}}.dump();
    srv_.Set("/dl/latest.json", Answer{200, key_.Envelope(manifest), {}, -1});
    srv_.Set("/dl/" + kFile, Answer{200, kBody, {}, -1});
  }

  bool PartLeft() const {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(base::PathFromUTF8(Dir()), ec)) {
      if (e.path().extension() == ".part") return true;
    }
    return false;
  }

  testing_files::TempDir home_{"kp-updw-"};
  ScopedEnv local_{"LOCALAPPDATA", home_.Path()};
  UpdateServer srv_;
  SigningKey key_;
  Source from_;
};

TEST_F(ReleaseWindows, FolderIsInTheLocalDataFolder) {
  EXPECT_EQ(base::PathFromUTF8(Dir()), home_.Path() / "KestrelPass" / "update");
}

TEST_F(ReleaseWindows, CheckAndDownloadOverHttps) {
  Publish("v2.0.2");
  auto found = Check(std::stop_token(), from_, "2.0.1");
  ASSERT_TRUE(found.has_value()) << found.error().Text();
  ASSERT_TRUE(found->has_value());
  const Release rel = **found;
  EXPECT_EQ(rel.file.name, kFile);
  auto path = Download(std::stop_token(), rel, {}, from_);
  ASSERT_TRUE(path.has_value()) << path.error().Text();
  EXPECT_EQ(base::PathFromUTF8(*path), home_.Path() / "KestrelPass" / "update" / kFile);
  EXPECT_EQ(testing_files::ReadFile(base::PathFromUTF8(*path)), kBody);
  EXPECT_FALSE(PartLeft());

  // A file that differs from the manifest leaves nothing behind, the
  // partial file included (it is closed before it is deleted).
  std::string other = kBody;
  other[1000] = 'x';
  srv_.Set("/dl/" + kFile, Answer{200, other, {}, -1});
  Clean();
  auto bad = Download(std::stop_token(), rel, {}, from_);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Text(), std::string(i18n::T("받은 파일이 올린 파일과 다릅니다(서명 확인 실패)")));
  EXPECT_FALSE(PartLeft());
  EXPECT_FALSE(fs::exists(home_.Path() / "KestrelPass" / "update" / kFile));
}

TEST_F(ReleaseWindows, UntrustedServerIsRefused) {
  Publish("v2.0.2");
  from_.ca_file = (home_.Path() / "nobody.pem").string();
  testing_files::WriteFile(home_.Path() / "nobody.pem", "");
  auto found = Check(std::stop_token(), from_, "2.0.1");
  EXPECT_FALSE(found.has_value());
  EXPECT_EQ(srv_.Hits("/dl/latest.json"), 0);
}

// A server that accepts and then says nothing: only the deadline or the
// stop ends the exchange, by shutting the socket down under the client.
TEST(HttpGetWindows, DeadlineAndStopCutASilentServer) {
  httplib::Server silent;
  std::atomic<bool> release{false};
  silent.Get(".*", [&](const httplib::Request&, httplib::Response& res) {
    for (int i = 0; i < 300 && !release; ++i) std::this_thread::sleep_for(10ms);
    res.set_content("late", "text/plain");
  });
  const int port = silent.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread loop([&] { silent.listen_after_bind(); });
  for (int i = 0; i < 10000 && !silent.is_running(); ++i) std::this_thread::sleep_for(1ms);
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/x";

  struct Case {
    const char* what;
    bool by_stop;
    const char* want_tail;
  };
  for (const Case& c : {Case{"deadline", false, "time limit passed"}, Case{"stop", true, "cancelled"}}) {
    std::stop_source stop;
    GetOptions opts;
    if (!c.by_stop) opts.until = std::chrono::steady_clock::now() + 300ms;
    std::thread stopper;
    if (c.by_stop)
      stopper = std::thread([&] {
        std::this_thread::sleep_for(300ms);
        stop.request_stop();
      });
    const auto start = std::chrono::steady_clock::now();
    auto got = Get(stop.get_token(), url, opts, [](const char*, size_t) { return true; });
    const auto took = std::chrono::steady_clock::now() - start;
    if (stopper.joinable()) stopper.join();
    ASSERT_FALSE(got.has_value()) << c.what;
    EXPECT_TRUE(got.error().Text().ends_with(c.want_tail)) << c.what << ": " << got.error().Text();
    // The deadline holds well before the server's own three seconds. A stop
    // shuts the socket down, which wine does not let wake a waiting client,
    // so there only the outcome is checked.
    if (!c.by_stop) {
      EXPECT_LT(took, 2500ms) << c.what;
    }
  }
  release = true;
  silent.stop();
  loop.join();
}

}  // namespace
}  // namespace update
