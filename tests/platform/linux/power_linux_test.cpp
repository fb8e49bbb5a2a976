#include "platform/linux/power_linux.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "fakes/scoped_env.h"
#include "platform/linux/fake_bus_linux.h"

namespace {

namespace fs = std::filesystem;
using testing_bus::FakeService;
using testing_bus::Kind;
using testing_bus::PrivateBus;

// A fake systemctl first on PATH: it records its arguments, prints the
// lines of `out` (one list each time it runs, the last one from then on) and
// ends with `code`.
class FakeSystemctl {
 public:
  explicit FakeSystemctl(const std::vector<std::string>& outs = {}, int code = 0) {
    char tmpl[] = "/tmp/kp-systemctl-XXXXXX";
    dir_ = mkdtemp(tmpl);
    for (size_t i = 0; i < outs.size(); ++i) std::ofstream(dir_ / ("out" + std::to_string(i))) << outs[i];
    std::ofstream(dir_ / "systemctl") << "#!/bin/sh\n"
                                         "d=$(dirname \"$0\")\n"
                                         "echo \"$*\" >> \"$d/args\"\n"
                                         "n=$(wc -l < \"$d/args\")\n"
                                         "i=$((n - 1))\n"
                                         "while [ $i -gt 0 ] && [ ! -f \"$d/out$i\" ]; do i=$((i - 1)); done\n"
                                         "[ -f \"$d/out$i\" ] && cat \"$d/out$i\"\n"
                                         "exit "
                                      << code << "\n";
    chmod((dir_ / "systemctl").c_str(), 0755);
    path_.emplace("PATH", (dir_.string() + ":/usr/bin:/bin").c_str());
  }
  ~FakeSystemctl() {
    path_.reset();
    fs::remove_all(dir_);
  }
  std::string Args() const {
    std::ifstream in(dir_ / "args");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  fs::path dir_;
  std::optional<testing_env::ScopedEnv> path_;
};

TEST(ShutdownComputer, AsksTheLoginManagerFirst) {
  PrivateBus system(Kind::kSystem);
  ASSERT_TRUE(system.Ok());
  FakeService login(system.Address(), FakeService::What::kLogin);
  ASSERT_TRUE(login.Ok());
  FakeSystemctl systemctl;
  EXPECT_TRUE(platform::ShutdownComputer());
  EXPECT_EQ(login.Calls(), (std::vector<testing_bus::Call>{{"PowerOff", "false"}}));
  EXPECT_EQ(systemctl.Args(), "");
}

TEST(ShutdownComputer, FallsBackToSystemctlAndAnswersItsFailure) {
  // A bus without the login manager: the call fails.
  PrivateBus system(Kind::kSystem);
  ASSERT_TRUE(system.Ok());
  {
    FakeSystemctl systemctl;
    EXPECT_TRUE(platform::ShutdownComputer());
    EXPECT_EQ(systemctl.Args(), "poweroff\n");
  }
  {
    FakeSystemctl systemctl({}, 1);
    EXPECT_FALSE(platform::ShutdownComputer());
    EXPECT_EQ(systemctl.Args(), "poweroff\n");
  }
  testing_env::ScopedEnv no_bus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/kp-bus");
  FakeSystemctl systemctl;
  EXPECT_TRUE(platform::ShutdownComputer());
  EXPECT_EQ(systemctl.Args(), "poweroff\n");
}

TEST(IsPowerOff, ReadsTheJobList) {
  const platform::PowerOffTiming quick{std::chrono::milliseconds(0), std::chrono::milliseconds(1)};
  struct Case {
    const char* name;
    std::vector<std::string> outs;
    int code;
    bool want;
  };
  const Case cases[] = {
      {"power-off", {"1 poweroff.target start waiting\n"}, 0, true},
      {"restart", {"2 reboot.target start waiting\n"}, 0, false},
      {"both name a restart", {"1 poweroff.target start waiting\n2 reboot.target start waiting\n"}, 0, false},
      {"nothing listed", {""}, 0, false},
      {"systemctl fails", {"1 poweroff.target start waiting\n"}, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSystemctl systemctl(c.outs, c.code);
    EXPECT_EQ(platform::IsPowerOff(quick), c.want);
    EXPECT_EQ(systemctl.Args().substr(0, 22), "list-jobs --no-legend\n");
  }
  testing_env::ScopedEnv empty_path("PATH", "/nonexistent");
  EXPECT_FALSE(platform::IsPowerOff(quick));
}

TEST(IsPowerOff, WaitsForTheJobToAppear) {
  // The job is listed only from the third look on.
  FakeSystemctl systemctl({"", "", "1 poweroff.target start waiting\n"});
  EXPECT_TRUE(platform::IsPowerOff({std::chrono::minutes(1), std::chrono::milliseconds(1)}));
  EXPECT_EQ(systemctl.Args(), "list-jobs --no-legend\nlist-jobs --no-legend\nlist-jobs --no-legend\n");
}

}  // namespace
