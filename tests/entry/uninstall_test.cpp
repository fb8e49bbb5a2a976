#include "entry/uninstall.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "i18n/i18n.h"

namespace entry {
namespace {

namespace fs = std::filesystem;

struct Recorder {
  std::vector<std::string> alerts;
  int confirms = 0;
  int stopped_port = 0;
  int uninstalled = 0;
  int removed = 0;
};

UninstallOps fakeOps(Recorder& r, const std::string& dir, bool yes, base::Result<void> un = {},
                     base::Result<void> later = {}) {
  UninstallOps ops;
  ops.dir = [dir] { return dir; };
  ops.confirm = [&r, yes](const std::string&, const std::string&) {
    ++r.confirms;
    return yes;
  };
  ops.alert = [&r](const std::string&, const std::string& text) { r.alerts.push_back(text); };
  ops.stop_running = [&r](int port) { r.stopped_port = port; };
  ops.uninstall = [&r, un] {
    ++r.uninstalled;
    return un;
  };
  ops.remove_files_later = [&r, later] {
    ++r.removed;
    return later;
  };
  return ops;
}

class Uninstall : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kp-uninstall-" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(Uninstall, WithoutInstallFolderAsksNothing) {
  Recorder r;
  EXPECT_EQ(uninstall(fakeOps(r, "", true)), 1);
  EXPECT_EQ(r.confirms, 0);
  EXPECT_EQ(r.uninstalled, 0);
  EXPECT_EQ(uninstall(UninstallOps{}), 1);
}

// A copy that was never installed (started from a plain folder) is told so;
// it asks nothing, stops nothing and removes nothing, and does not report
// an uninstall.
TEST_F(Uninstall, NothingInstalledIsSaidAndNothingIsRemoved) {
  Recorder r;
  UninstallOps ops = fakeOps(r, dir_.string(), true);
  ops.installed = [] { return false; };
  EXPECT_EQ(uninstall(ops), 0);
  EXPECT_EQ(r.confirms, 0);
  EXPECT_EQ(r.stopped_port, 0);
  EXPECT_EQ(r.uninstalled, 0);
  EXPECT_EQ(r.removed, 0);
  ASSERT_EQ(r.alerts.size(), 1u);
  EXPECT_EQ(r.alerts[0], i18n::Tf("KestrelPass가 이 사용자에게 설치되어 있지 않습니다(%s에 없음). 제거한 것은 "
                                  "없으며, 이 프로그램과 설정은 그대로 있습니다.",
                                  dir_.string()));
}

TEST_F(Uninstall, Steps) {
  {
    Recorder r;  // declined
    EXPECT_EQ(uninstall(fakeOps(r, dir_.string(), false)), 0);
    EXPECT_EQ(r.confirms, 1);
    EXPECT_EQ(r.stopped_port, 0);
    EXPECT_EQ(r.uninstalled, 0);
  }
  {
    Recorder r;  // done; no settings file: the default port
    EXPECT_EQ(uninstall(fakeOps(r, dir_.string(), true)), 0);
    EXPECT_EQ(r.stopped_port, 24850);
    EXPECT_EQ(r.uninstalled, 1);
    EXPECT_EQ(r.removed, 1);
    EXPECT_EQ(r.alerts.size(), 1u);
  }
  std::ofstream(dir_ / "kestrelpass.json") << R"({"id":"x","name":"n","port":25000})";
  {
    Recorder r;  // the running copy is asked on the installed settings' port
    EXPECT_EQ(uninstall(fakeOps(r, dir_.string(), true)), 0);
    EXPECT_EQ(r.stopped_port, 25000);
  }
  {
    Recorder r;  // failed uninstall
    EXPECT_EQ(uninstall(fakeOps(r, dir_.string(), true, base::Fail(base::Error("boom")))), 1);
    ASSERT_EQ(r.alerts.size(), 1u);
    EXPECT_NE(r.alerts[0].find("boom"), std::string::npos);
    EXPECT_EQ(r.removed, 0);
  }
  {
    Recorder r;  // the folder stays: the user is told where it is
    EXPECT_EQ(uninstall(fakeOps(r, dir_.string(), true, {}, base::Fail(base::Error("busy")))), 1);
    ASSERT_EQ(r.alerts.size(), 2u);
    EXPECT_NE(r.alerts[1].find(dir_.string()), std::string::npos);
  }
}

}  // namespace
}  // namespace entry
