// The node's updater against a local HTTPS update server: the daily check
// on a fake clock, offers, "later", the download the page starts, hotfixes
// that wait for quiet computers, and what the next start reads back.
#include "app/updates/updater.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/harness.h"
#include "base/clock.h"
#include "base/task.h"
#include "fakes/scoped_env.h"
#include "fakes/update_server.h"
#include "i18n/i18n.h"
#include "update/release.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Eventually;
using testing_update::Sha256Hex;
using testing_update::SigningKey;
using testing_update::UpdateServer;

const std::string kBody(200000, 'n');

class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // As in the program: a write to a connection the peer closed fails
    // rather than ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    ASSERT_TRUE(srv_.Ok());
    env_.SetPath("XDG_CACHE_HOME", home_.Path() / "cache");
    cfg_ = std::make_shared<config::Config>(home_.Path() / "kestrelpass.json");
  }
  void TearDown() override { EndRun(); }

  // Serves a manifest of `version` whose file is `body` (the file's own
  // hash unless `sha` is given).
  void Publish(const std::string& version, const std::string& body = kBody, std::string sha = "") {
    if (sha.empty()) sha = Sha256Hex(body);
    const std::string name = "KestrelPass-" + version + ".AppImage";
    const std::string text =
        nlohmann::json{{"app", "KestrelPass"},
                       {"version", version},
                       {"files", {{"linux-amd64", {{"name", name}, {"size", kBody.size()}, {"sha256", sha}}}}}}
            .dump();
    srv_.Set("/dl/latest.json", UpdateServer::Answer{200, key_.Envelope(text), {}, -1});
    srv_.Set("/dl/" + name, UpdateServer::Answer{200, body, {}, -1});
  }
  int FileHits(const std::string& version) { return srv_.Hits("/dl/KestrelPass-" + version + ".AppImage"); }
  int ManifestHits() { return srv_.Hits("/dl/latest.json"); }

  updates::UpdaterSetup MakeSetup() {
    updates::UpdaterSetup s;
    s.config = cfg_;
    s.version = "2.0.1";
    s.full_version = "2.0.1";
    s.self_path = "/opt/kp/KestrelPass";
    s.gui = true;
    s.updates = true;
    s.update_args = {"-tray", "-x"};
    s.source.url = srv_.Url("/dl/latest.json");
    s.source.key = key_.Public();
    s.source.platform = "linux-amd64";
    s.source.ca_file = srv_.CaFile();
    s.download_page = "https://example.invalid/download";
    s.timing.installing_pause = 0s;
    s.timing.quit_pause = 0s;
    s.clock = &clock_;
    s.one_time = [this] { return one_time_.load(); };
    s.quiet = [this](base::Duration idle) {
      EXPECT_EQ(idle, 120s);
      return quiet_.load();
    };
    s.quit = [this] { ++quits_; };
    s.hide_window = [this] { ++hides_; };
    s.open_url = [this](const std::string& url) {
      std::lock_guard lock(mu_);
      opened_.push_back(url);
    };
    s.set_relaunch = [this](const std::string& path) {
      std::lock_guard lock(mu_);
      relaunch_ = path;
    };
    s.spawn = [this](std::string name, std::function<void(std::stop_token)> fn) {
      return tasks_.Go(std::move(name), std::move(fn)).has_value();
    };
    s.supported = [this](const std::string& self) {
      EXPECT_EQ(self, "/opt/kp/KestrelPass");
      return supported_.load();
    };
    s.prepare = [this](std::stop_token, const std::string& file, const std::string& self,
                       const std::string& sha) -> base::Result<update::Pending> {
      std::lock_guard lock(mu_);
      prepared_.push_back(file);
      EXPECT_EQ(self, "/opt/kp/KestrelPass");
      EXPECT_EQ(sha, Sha256Hex(kBody));
      EXPECT_EQ(testing_files::ReadFile(file), kBody);
      if (!prepare_error_.empty()) return base::Fail(base::Error(prepare_error_));
      return update::Pending{"/opt/kp/KestrelPass"};
    };
    s.finish = [this](const update::Pending& p, const std::vector<std::string>& args) -> base::Result<void> {
      std::lock_guard lock(mu_);
      EXPECT_EQ(p.exe, "/opt/kp/KestrelPass");
      finished_args_ = args;
      if (!finish_error_.empty()) return base::Fail(base::Error(finish_error_));
      return {};
    };
    return s;
  }

  updates::Updater& Make(updates::UpdaterSetup s) {
    upd_ = std::make_unique<updates::Updater>(std::move(s));
    return *upd_;
  }
  // Starts the update task.
  void StartRun() {
    run_ = std::jthread([this] { upd_->Run(run_stop_.get_token()); });
  }
  void EndRun() {
    run_stop_.request_stop();
    tasks_.Stop();
    if (run_.joinable()) run_.join();
    tasks_.Join();
  }
  // The task's first check: 4 s after the start.
  void FirstCheck() {
    clock_.AwaitSleepers(1);
    clock_.Advance(4s);
    clock_.AwaitSleepers(1);  // now in its daily wait
  }
  std::string State() {
    const auto v = upd_->View();
    return v ? v->state + " " + v->version : "none";
  }
  config::Config& Cfg() { return *cfg_; }
  std::string Setting(std::string config::Config::*field) {
    std::string v;
    cfg_->Read([&](const config::Config& c) { v = c.*field; });
    return v;
  }
  size_t Prepared() {
    std::lock_guard lock(mu_);
    return prepared_.size();
  }

  UpdateServer srv_;
  SigningKey key_;
  testing_files::TempDir home_{"kp-updater-"};
  testing_env::ScopedEnv env_;
  std::shared_ptr<config::Config> cfg_;
  base::FakeClock clock_;
  std::stop_source run_stop_;
  base::TaskGroup tasks_{run_stop_.get_token()};
  std::atomic<bool> quiet_{true}, supported_{true}, one_time_{false};
  std::atomic<int> quits_{0}, hides_{0};
  std::mutex mu_;
  std::vector<std::string> opened_, prepared_, finished_args_;
  std::string relaunch_, prepare_error_, finish_error_;
  std::unique_ptr<updates::Updater> upd_;
  std::jthread run_;
};

TEST_F(UpdaterTest, DailyCheckOffersNewerVersions) {
  Publish("v2.0.2");
  Make(MakeSetup());
  StartRun();
  clock_.AwaitSleepers(1);
  EXPECT_EQ(ManifestHits(), 0);  // nothing before the first 4 s
  clock_.Advance(3s);
  EXPECT_EQ(ManifestHits(), 0);
  clock_.Advance(1s);
  clock_.AwaitSleepers(1);
  EXPECT_EQ(ManifestHits(), 1);
  EXPECT_EQ(State(), "available 2.0.2");
  EXPECT_EQ(FileHits("v2.0.2"), 0);  // offered, not fetched

  // A day later a newer one takes the card's place.
  Publish("2.0.3");
  clock_.Advance(24h);
  clock_.AwaitSleepers(1);
  EXPECT_EQ(ManifestHits(), 2);
  EXPECT_EQ(State(), "available 2.0.3");

  // Switching automatic updates on checks at once; off takes the offer away.
  upd_->Wake(true);
  ASSERT_TRUE(Eventually([&] { return ManifestHits() == 3; }));
  upd_->Wake(false);
  EXPECT_EQ(State(), "none");
}

TEST_F(UpdaterTest, LaterHidesThatVersionOnly) {
  Publish("2.0.2");
  Make(MakeSetup());
  StartRun();
  FirstCheck();
  ASSERT_EQ(State(), "available 2.0.2");
  ASSERT_TRUE(upd_->Action("later"));
  EXPECT_EQ(State(), "none");
  clock_.Advance(24h);
  clock_.AwaitSleepers(1);
  EXPECT_EQ(ManifestHits(), 2);
  EXPECT_EQ(State(), "none");
  Publish("2.0.3");
  clock_.Advance(24h);
  clock_.AwaitSleepers(1);
  EXPECT_EQ(State(), "available 2.0.3");
}

TEST_F(UpdaterTest, AutoUpdateOffOffersOnlyThroughTheButton) {
  ASSERT_TRUE(Cfg().Update([](config::Config& c) { c.auto_update = false; }));
  Publish("2.0.2");
  Make(MakeSetup());
  StartRun();
  FirstCheck();
  EXPECT_EQ(ManifestHits(), 1);
  EXPECT_EQ(State(), "none");
  auto r = upd_->CheckNow(std::stop_token());
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(r->state, "available");
  EXPECT_EQ(r->version, "2.0.2");
  EXPECT_EQ(State(), "available 2.0.2");
}

TEST_F(UpdaterTest, StartDownloadsStagesAndQuits) {
  Publish("2.0.2");
  Make(MakeSetup());
  EXPECT_EQ(upd_->Action("start").error().Text(), i18n::T("업데이트할 새 버전이 없습니다"));
  EXPECT_EQ(upd_->Action("jump").error().Text(), i18n::T("알 수 없는 요청입니다"));
  ASSERT_EQ(upd_->CheckNow(std::stop_token())->state, "available");

  ASSERT_TRUE(upd_->Action("start"));
  ASSERT_TRUE(upd_->Action("start"));  // a second press starts nothing more
  ASSERT_TRUE(Eventually([&] { return quits_.load() == 1; }));
  tasks_.Join();
  EXPECT_EQ(FileHits("2.0.2"), 1);
  EXPECT_EQ(Prepared(), 1u);
  EXPECT_EQ(State(), "installing 2.0.2");
  EXPECT_EQ(Setting(&config::Config::updated_to), "2.0.2");
  EXPECT_TRUE(upd_->Pending());
  EXPECT_EQ(hides_.load(), 0);  // an ordinary update keeps its window until the end
  // The check button while staged answers busy.
  EXPECT_EQ(upd_->CheckNow(std::stop_token())->state, "busy");

  ASSERT_TRUE(upd_->Finish());
  EXPECT_EQ(finished_args_, (std::vector<std::string>{"-x"}));
}

TEST_F(UpdaterTest, FailedDownloadShowsTheError) {
  Publish("2.0.2", kBody, std::string(64, 'a'));
  Make(MakeSetup());
  ASSERT_EQ(upd_->CheckNow(std::stop_token())->state, "available");
  ASSERT_TRUE(upd_->Action("start"));
  ASSERT_TRUE(Eventually([&] { return State() == "error 2.0.2"; }));
  EXPECT_EQ(upd_->View()->error, i18n::T("받은 파일이 올린 파일과 다릅니다(서명 확인 실패)"));
  EXPECT_EQ(Prepared(), 0u);
  EXPECT_EQ(quits_.load(), 0);
  EXPECT_FALSE(upd_->Finish());
  // "later" closes the error card.
  ASSERT_TRUE(upd_->Action("later"));
  EXPECT_EQ(State(), "none");
}

TEST_F(UpdaterTest, HotfixWaitsForQuietComputers) {
  ASSERT_TRUE(Cfg().Update([](config::Config& c) { c.auto_update = false; }));  // hotfixes come all the same
  Publish("2.0.1.3");
  quiet_ = false;
  updates::UpdaterSetup s = MakeSetup();
  s.full_version = "2.0.1.2";
  Make(std::move(s));
  StartRun();
  clock_.AwaitSleepers(1);
  clock_.Advance(4s);
  // The daily wait and the hotfix's wait for quiet.
  clock_.AwaitSleepers(2);
  EXPECT_EQ(FileHits("2.0.1.3"), 1);
  EXPECT_EQ(State(), "none");  // a hotfix never shows on the page
  clock_.Advance(20s);
  clock_.AwaitSleepers(2);
  EXPECT_EQ(Prepared(), 0u);
  EXPECT_EQ(quits_.load(), 0);

  quiet_ = true;
  clock_.Advance(20s);
  ASSERT_TRUE(Eventually([&] { return quits_.load() == 1; }));
  EXPECT_EQ(hides_.load(), 1);
  EXPECT_EQ(Prepared(), 1u);
  EXPECT_EQ(Setting(&config::Config::hotfix_to), "2.0.1.3");
  EXPECT_EQ(State(), "none");
  ASSERT_TRUE(upd_->Finish());
  EXPECT_EQ(finished_args_, (std::vector<std::string>{"-x", "-tray"}));
}

// A staged hotfix with a page that reads the state (or none): the run goes
// on until the hotfix waits to quit.
class HiddenRelaunch : public UpdaterTest {
 protected:
  void StageHotfix(bool page_open) {
    Publish("2.0.1.3");
    updates::UpdaterSetup s = MakeSetup();
    s.full_version = "2.0.1.2";
    s.page_open = [page_open] { return page_open; };
    Make(std::move(s));
    EXPECT_FALSE(upd_->HiddenRelaunch());
    // Told before anything is staged: that page learnt nothing.
    upd_->PageTold();
    StartRun();
    FirstCheck();
  }
};

TEST_F(HiddenRelaunch, WaitsUntilTheOpenPageIsTold) {
  StageHotfix(true);
  // The daily wait and the wait for the page.
  clock_.AwaitSleepers(2);
  EXPECT_TRUE(upd_->HiddenRelaunch());
  EXPECT_EQ(quits_.load(), 0);
  upd_->PageTold();
  ASSERT_TRUE(Eventually([&] { return quits_.load() == 1; }));
  EXPECT_EQ(hides_.load(), 1);
  ASSERT_TRUE(upd_->Finish());
  EXPECT_EQ(finished_args_, (std::vector<std::string>{"-x", "-tray"}));
}

TEST_F(HiddenRelaunch, APageThatNeverReadsItAgainHoldsTheQuitTwoSecondsAtMost) {
  StageHotfix(true);
  clock_.AwaitSleepers(2);
  clock_.Advance(1900ms);
  clock_.AwaitSleepers(2);
  EXPECT_EQ(quits_.load(), 0);
  clock_.Advance(100ms);
  ASSERT_TRUE(Eventually([&] { return quits_.load() == 1; }));
  EXPECT_TRUE(upd_->HiddenRelaunch());
}

TEST_F(HiddenRelaunch, WithoutAPageTheProgramQuitsAtOnce) {
  StageHotfix(false);
  ASSERT_TRUE(Eventually([&] { return quits_.load() == 1; }));
  EXPECT_TRUE(upd_->HiddenRelaunch());
}

TEST_F(UpdaterTest, AnOrdinaryUpdateIsNoHiddenRelaunch) {
  Publish("2.0.2");
  Make(MakeSetup());
  ASSERT_TRUE(upd_->CheckNow({}).has_value());
  ASSERT_TRUE(upd_->Action("start").has_value());
  ASSERT_TRUE(Eventually([&] { return quits_.load() == 1; }));
  EXPECT_TRUE(upd_->Pending());
  EXPECT_FALSE(upd_->HiddenRelaunch());
}

TEST_F(UpdaterTest, FailedHotfixIsNeverTriedAgain) {
  Publish("2.0.1.3");
  prepare_error_ = "cannot stage";
  updates::UpdaterSetup s = MakeSetup();
  s.full_version = "2.0.1.2";
  Make(std::move(s));
  StartRun();
  FirstCheck();
  ASSERT_TRUE(Eventually([&] { return Setting(&config::Config::hotfix_skip) == "2.0.1.3"; }));
  tasks_.Join();
  EXPECT_EQ(FileHits("2.0.1.3"), 1);
  clock_.Advance(24h);
  clock_.AwaitSleepers(1);
  EXPECT_EQ(ManifestHits(), 2);
  EXPECT_EQ(FileHits("2.0.1.3"), 1);
  EXPECT_EQ(quits_.load(), 0);
}

TEST_F(UpdaterTest, CheckButton) {
  Publish("2.0.1.3");
  Make(MakeSetup());
  // A hotfix of the running version reads as the latest.
  auto r = upd_->CheckNow(std::stop_token());
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(r->state, "latest");
  EXPECT_EQ(r->version, "2.0.1");

  Publish("2.0.2");
  supported_ = false;  // neither an AppImage nor the installed copy
  r = upd_->CheckNow(std::stop_token());
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->state, "download");
  EXPECT_EQ(r->version, "2.0.2");
  EXPECT_TRUE(r->opened);
  EXPECT_EQ(opened_, (std::vector<std::string>{"https://example.invalid/download"}));
  EXPECT_EQ(State(), "none");
  EXPECT_EQ(upd_->Action("start").error().Text(), i18n::T("업데이트할 새 버전이 없습니다"));

  upd_->Set(updates::UiUpdate{"downloading", "2.0.2", 5, 10, ""});
  r = upd_->CheckNow(std::stop_token());
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->state, "busy");
  EXPECT_EQ(r->version, "2.0.2");

  one_time_ = true;
  EXPECT_EQ(upd_->CheckNow(std::stop_token()).error().Text(), i18n::T("이 실행 방식에서는 업데이트할 수 없습니다"));
}

TEST_F(UpdaterTest, CheckButtonWithoutServer) {
  updates::UpdaterSetup s = MakeSetup();
  s.source.url = "https://127.0.0.1:1/dl/latest.json";
  Make(std::move(s));
  EXPECT_EQ(upd_->CheckNow(std::stop_token()).error().Text(),
            i18n::T("새 버전을 확인하지 못했습니다. 인터넷 연결을 확인하고 다시 시도하세요."));
}

TEST_F(UpdaterTest, BuildWithoutKeyNeverChecks) {
  Publish("2.0.2");
  updates::UpdaterSetup s = MakeSetup();
  s.source.key.clear();
  Make(std::move(s));
  EXPECT_FALSE(upd_->SetUp());
  EXPECT_FALSE(upd_->Enabled());
  upd_->Run(run_stop_.get_token());  // returns at once
  EXPECT_EQ(upd_->CheckNow(std::stop_token()).error().Text(), i18n::T("이 빌드에는 업데이트가 설정되어 있지 않습니다"));
  EXPECT_EQ(ManifestHits(), 0);
}

TEST_F(UpdaterTest, NextStartReadsWhatTheLastOneLeft) {
  struct Case {
    const char* updated_to;
    const char* hotfix_to;
    const char* want_state;
    const char* want_skip;
  };
  const Case cases[] = {
      {"2.0.1.2", "", "done 2.0.1", ""},   // updated as planned
      {"2.0.2", "", "none", ""},           // came back on another version
      {"", "2.0.1.2", "none", ""},         // hotfix applied
      {"", "2.0.1.3", "none", "2.0.1.3"},  // hotfix did not take
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(Cfg().Update([&](config::Config& cfg) {
      cfg.updated_to = c.updated_to;
      cfg.hotfix_to = c.hotfix_to;
      cfg.hotfix_skip.clear();
    }));
    fs::create_directories(update::Dir());
    updates::UpdaterSetup s = MakeSetup();
    s.full_version = "2.0.1.2";
    s.updates = false;  // the settling happens all the same
    Make(std::move(s));
    upd_->Run(run_stop_.get_token());
    EXPECT_EQ(State(), c.want_state) << c.updated_to << c.hotfix_to;
    EXPECT_EQ(Setting(&config::Config::hotfix_skip), c.want_skip);
    EXPECT_EQ(Setting(&config::Config::updated_to), "");
    EXPECT_EQ(Setting(&config::Config::hotfix_to), "");
    EXPECT_FALSE(fs::exists(update::Dir()));
    if (std::string(c.want_state) == "done 2.0.1") {
      ASSERT_TRUE(upd_->Action("seen"));
      EXPECT_EQ(State(), "none");
    }
  }
}

TEST_F(UpdaterTest, FailedRelaunchAtExit) {
  // A hotfix that cannot start: never tried again, this program comes back.
  Publish("2.0.1.3");
  finish_error_ = "no exec";
  updates::UpdaterSetup s = MakeSetup();
  s.full_version = "2.0.1.2";
  Make(std::move(s));
  StartRun();
  FirstCheck();
  ASSERT_TRUE(Eventually([&] { return quits_.load() == 1; }));
  EXPECT_FALSE(upd_->Finish());
  EXPECT_EQ(Setting(&config::Config::hotfix_skip), "2.0.1.3");
  EXPECT_EQ(Setting(&config::Config::hotfix_to), "");
  EXPECT_EQ(relaunch_, "/opt/kp/KestrelPass");
}

TEST_F(UpdaterTest, FailedUpdateAtExit) {
  // An ordinary update that cannot start forgets it was planned.
  finish_error_ = "no exec";
  Publish("2.0.2");
  Make(MakeSetup());
  ASSERT_EQ(upd_->CheckNow(std::stop_token())->state, "available");
  ASSERT_TRUE(upd_->Action("start"));
  ASSERT_TRUE(Eventually([&] { return quits_.load() == 1; }));
  EXPECT_EQ(Setting(&config::Config::updated_to), "2.0.2");
  EXPECT_FALSE(upd_->Finish());
  EXPECT_EQ(Setting(&config::Config::updated_to), "");
}

}  // namespace
}  // namespace app
