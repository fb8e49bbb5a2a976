#include "entry/options.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "fakes/scoped_env.h"
#include "geom/layout.h"
#include "platform/dry/capture.h"
#include "platform/dry/injector.h"

namespace entry {
namespace {

using testing_env::ScopedEnv;

RunInput dryInput() {
  RunInput in;
  in.config = std::make_shared<config::Config>();
  in.flags.dry = true;
  return in;
}

TEST(BuildOptions, DryTouchesNothingOfTheDesktop) {
  ScopedEnv monitors("KESTRELPASS_DRY_MONITORS", nullptr);
  ScopedEnv os("KESTRELPASS_DRY_OS", nullptr);
  const app::settings::Options o = buildOptions(dryInput());
  EXPECT_NE(dynamic_cast<platform::DryCapture*>(o.Capture.get()), nullptr);
  EXPECT_NE(dynamic_cast<platform::DryInjector*>(o.Injector.get()), nullptr);
  ASSERT_TRUE(o.Desk);
  desktop::Desktop& d = *o.Desk;
  EXPECT_FALSE(d.Clipboard());
  EXPECT_FALSE(d.CanReadCursor());
  EXPECT_FALSE(d.CanKeepAwake());  // keeping awake, display power and idle time
  EXPECT_FALSE(d.CanOpenTaskManager());
  EXPECT_FALSE(d.CanPublishVirtual());
  EXPECT_FALSE(d.VirtualHeld());
  EXPECT_FALSE(d.CanShutdown());
  EXPECT_FALSE(d.CanArrangeMonitors());  // no made-up monitors: arrangement is off
  EXPECT_EQ(o.OS, "linux");
  EXPECT_EQ(o.Arch, "amd64");
  EXPECT_EQ(o.Version, "2.0.1");
  EXPECT_EQ(o.Build, "2.0.1.2");
  EXPECT_EQ(o.DiscoveryPort, 24851);
  EXPECT_EQ(o.WebPort, 0);
  EXPECT_EQ(o.Stdin, 0);
  EXPECT_FALSE(o.GUI);
  EXPECT_FALSE(d.LazyPaste());
}

TEST(BuildOptions, NoConsoleInputWithoutAStandardInput) {
  RunInput in = dryInput();
  in.stdin_given = false;
  EXPECT_LT(buildOptions(in).Stdin, 0);
}

TEST(BuildOptions, MadeUpMonitorsAndSystem) {
  ScopedEnv monitors("KESTRELPASS_DRY_MONITORS", "0,0,1920,1080;1920,0,1280,1024");
  ScopedEnv os("KESTRELPASS_DRY_OS", "darwin");
  const app::settings::Options o = buildOptions(dryInput());
  EXPECT_EQ(o.OS, "darwin");
  ASSERT_TRUE(o.Desk);
  desktop::Desktop& d = *o.Desk;
  ASSERT_TRUE(d.CanListMonitors());
  ASSERT_TRUE(d.CanArrangeMonitors());
  EXPECT_EQ(d.Monitors(), (geom::Desktop{{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}}));
  // Monitors and arrangement share one list.
  ASSERT_TRUE(d.ArrangeMonitors({geom::MonitorMove{{1920, 0, 1280, 1024}, 1920, 56}}));
  EXPECT_EQ(d.Monitors(), (geom::Desktop{{0, 0, 1920, 1080}, {1920, 56, 1280, 1024}}));
  auto refused = d.ArrangeMonitors({geom::MonitorMove{{0, 0, 1920, 1080}, -1920, 0}});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(geom::kErrPrimaryMove));
  EXPECT_EQ(d.Monitors(), (geom::Desktop{{0, 0, 1920, 1080}, {1920, 56, 1280, 1024}}));
}

TEST(BuildOptions, UpdatesOnlyWithoutCommandAndNotDryUnlessAServerIsNamed) {
  struct Case {
    bool dry;
    const char* url;
    Command command;
    bool updates;
  };
  const Case cases[] = {
      {true, nullptr, Command::kNone, false},    {true, "", Command::kNone, false},
      {true, "http://x/", Command::kNone, true}, {false, nullptr, Command::kNone, true},
      {false, nullptr, Command::kServer, false}, {true, "http://x/", Command::kServer, false},
      {false, nullptr, Command::kJoin, false},   {false, nullptr, Command::kName, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.dry << " " << (c.url ? c.url : "(unset)") << " " << int(c.command));
    ScopedEnv url("KESTRELPASS_UPDATE_URL", c.url);
    RunInput in = dryInput();
    in.flags.dry = c.dry;
    in.command = c.command;
    EXPECT_EQ(buildOptions(in).Updates, c.updates);
  }
}

TEST(BuildOptions, RunValues) {
  RunInput in = dryInput();
  in.command = Command::kJoin;
  in.rest = {"연결", "192.168.0.10"};
  in.args = {"-tray", "-dry", "-pass", "p1", "-install", "연결", "192.168.0.10"};
  in.flags.pass = "p1";
  in.flags.install = true;
  in.self = "/opt/kp/KestrelPass-linux-x64";
  in.once_work = "/tmp/KestrelPass-once-1";
  const app::settings::Options o = buildOptions(in);
  EXPECT_EQ(o.Join, "192.168.0.10");
  EXPECT_EQ(o.JoinPass, "p1");
  EXPECT_TRUE(o.InstallAfterJoin);
  EXPECT_EQ(o.SelfPath, "/opt/kp/KestrelPass-linux-x64");
  EXPECT_TRUE(o.OneTime);
  EXPECT_EQ(o.TransferDir, "/tmp/KestrelPass-once-1/files");
  EXPECT_EQ(o.UpdateArgs, (std::vector<std::string>{"-dry", "-pass", "p1", "-install", "연결", "192.168.0.10"}));

  // Quit cancels the run.
  ASSERT_TRUE(o.Quit);
  EXPECT_FALSE(in.run.stop_requested());
  o.Quit();
  EXPECT_TRUE(in.run.stop_requested());

  RunInput plain = dryInput();
  plain.command = Command::kJoin;
  plain.rest = {"join"};
  const app::settings::Options p = buildOptions(plain);
  EXPECT_EQ(p.Join, "");
  EXPECT_FALSE(p.OneTime);
  EXPECT_EQ(p.TransferDir, "");
}

}  // namespace
}  // namespace entry

namespace entry {
namespace {

// A copy that joins with a pass and installs itself hands over to the
// installed copy a second after its link is up: it starts without showing
// its window, as -tray does, and every other start shows it.
TEST(StartsHidden, OnlyTrayOrACopyAboutToHandOver) {
  struct Case {
    const char* what;
    bool tray, install;
    std::string pass;
    Command command;
    bool can_install, hidden;
  };
  const Case cases[] = {
      {"plain start", false, false, "", Command::kNone, true, false},
      {"-tray", true, false, "", Command::kNone, true, true},
      {"-install -pass join", false, true, "p", Command::kJoin, true, true},
      {"-install join without a pass", false, true, "", Command::kJoin, true, false},
      {"-install -pass without join", false, true, "p", Command::kNone, true, false},
      {"-install -pass join, no install possible", false, true, "p", Command::kJoin, false, false},
      {"-pass join without -install", false, false, "p", Command::kJoin, true, false},
      {"-tray -install -pass join", true, true, "p", Command::kJoin, false, true},
  };
  for (const Case& c : cases) {
    Flags f;
    f.tray = c.tray;
    f.install = c.install;
    f.pass = c.pass;
    EXPECT_EQ(StartsHidden(f, c.command, c.can_install), c.hidden) << c.what;
  }
}

}  // namespace
}  // namespace entry
