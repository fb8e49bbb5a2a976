// Installing the running program from a node: the page's install action and
// the install that -install asks for after the first link, into a temporary
// home.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/harness.h"
#include "app/link/link_messages.h"
#include "fakes/temp_home.h"
#include "i18n/i18n.h"
#include "install/install.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace app::testing;

// The install writes the program, the icon it draws and the menu and
// autostart entries before it asks to quit: on a loaded machine with the
// sanitizers that takes longer than the usual wait.
constexpr auto kInstallLimit = 60s;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// A home of its own for the install, and a program file to install.
class InstallSelf : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home_.Ok());
    self_ = dl_.Path() / "KestrelPass-linux-x64";
    std::ofstream(self_) << "PROGRAM";
    fs::permissions(self_, fs::perms::owner_all);
  }
  testing_env::TempHome home_;
  TempDir dl_;
  fs::path self_;
};

TEST_F(InstallSelf, InstallsWithSettingsAndAutostartThenQuits) {
  std::atomic<int> quits{0};
  TestNode a("desk", "aaaa", [&](settings::Options& o) {
    o.SelfPath = self_.string();
    o.FilesDir = dl_.Path().string();
    o.Timing.install_quit = 0ms;
    o.Quit = [&] { ++quits; };
  });
  ASSERT_TRUE(a.node) << a.error;
  EXPECT_FALSE(a.node->Install().InstalledRun());
  EXPECT_EQ(a.node->Install().RelaunchPath(), "");

  ASSERT_TRUE(a.node->Install().InstallSelf());
  const fs::path installed = install::InstalledProgram();
  EXPECT_EQ(a.node->Install().RelaunchPath(), installed.string());
  EXPECT_EQ(ReadAll(installed), "PROGRAM");
  // The settings of this run went along, with its identity.
  EXPECT_NE(ReadAll(fs::path(install::Dir()) / "kestrelpass.json").find("\"id\": \"aaaa\""), std::string::npos);
  EXPECT_TRUE(install::AutoStart());
  EXPECT_NE(ReadAll(install::AutostartFile()).find("Exec=\"" + installed.string() + "\" -tray\n"), std::string::npos);
  EXPECT_NE(ReadAll(install::DesktopFile()).find("X-KestrelPass-Version=2.0.1\n"), std::string::npos);
  EXPECT_TRUE(ReadAll(install::IconFile()).starts_with("\x89PNG\r\n\x1a\n"));
  EXPECT_TRUE(Eventually([&] { return quits.load() == 1; }, kInstallLimit));
}

TEST_F(InstallSelf, RefusedWithoutAProgramFile) {
  TestNode a("desk", "aaaa");
  ASSERT_TRUE(a.node) << a.error;
  auto done = a.node->Install().InstallSelf();
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().Text(), std::string(i18n::T("이 컴퓨터에는 설치할 수 없습니다")));
  EXPECT_EQ(a.node->Install().RelaunchPath(), "");
  EXPECT_FALSE(fs::exists(install::Dir()));
}

TEST_F(InstallSelf, InstallFlagInstallsOnceAfterTheFirstLink) {
  std::atomic<int> quits{0};
  TestNode b("b", "bbbb");
  TestNode c("c", "cccc");
  TestNode a("a", "aaaa", [&](settings::Options& o) {
    o.SelfPath = self_.string();
    o.InstallAfterJoin = true;
    o.Timing.install_after = 0ms;
    o.Timing.install_quit = 0ms;
    o.Quit = [&] { ++quits; };
  });
  ASSERT_TRUE(a.node && b.node && c.node);
  a.Dial(b);
  ASSERT_TRUE(Linked(a, b));
  ASSERT_TRUE(Eventually([&] { return quits.load() == 1; }, kInstallLimit));
  EXPECT_EQ(a.node->Install().RelaunchPath(), install::InstalledProgram());

  // A later link finds the install done for this run: the removed install
  // stays removed.
  ASSERT_TRUE(install::RemoveFilesLater());
  a.Dial(c);
  ASSERT_TRUE(Linked(a, c));
  a.Stop();
  EXPECT_FALSE(fs::exists(install::Dir()));
  EXPECT_EQ(quits.load(), 1);
}

TEST_F(InstallSelf, NothingIsInstalledWhenTheRunEndsFirstOrRunsTheInstalledCopy) {
  TestNode b("b", "bbbb");
  ASSERT_TRUE(b.node);
  {
    // The run ends during the wait after the link.
    TestNode a("a", "aaaa", [&](settings::Options& o) {
      o.SelfPath = self_.string();
      o.InstallAfterJoin = true;
      o.Timing.install_after = 1h;
    });
    ASSERT_TRUE(a.node);
    a.Dial(b);
    ASSERT_TRUE(Linked(a, b));
    a.Stop();
    EXPECT_EQ(a.node->Install().RelaunchPath(), "");
    EXPECT_FALSE(fs::exists(install::Dir()));
  }
  // The installed copy itself, started with -install.
  fs::create_directories(install::Dir());
  fs::copy_file(self_, install::InstalledProgram());
  TestNode a("a", "aaaa", [&](settings::Options& o) {
    o.SelfPath = install::InstalledProgram();
    o.InstallAfterJoin = true;
    o.Timing.install_after = 0ms;
  });
  ASSERT_TRUE(a.node);
  EXPECT_TRUE(a.node->Install().InstalledRun());
  a.Dial(b);
  ASSERT_TRUE(Linked(a, b));
  a.Stop();
  EXPECT_EQ(a.node->Install().RelaunchPath(), "");
  EXPECT_FALSE(install::AutoStart());
}

// A copy that installs itself after its join leaves the program of a peer of
// another system to its installed copy: it would go with the copy's one-time
// folder or be cut short by the hand-over, and the peer would say twice that
// it sent it. A copy that stays fetches it at once.
TEST_F(InstallSelf, OnlyACopyThatStaysFetchesThePeersProgram) {
  for (const bool installs : {false, true}) {
    SCOPED_TRACE(installs ? "installs after its join" : "stays");
    testing_env::TempHome home;
    ASSERT_TRUE(home.Ok());
    TempDir files;
    std::ofstream(files.Path() / "KestrelPass.exe") << "program";
    Lines lines;
    TestNode desk("desk", "d000000000000000", [&](settings::Options& o) {
      o.OS = "windows";
      o.FilesDir = files.Path().string();
    });
    std::atomic<int> quits{0};
    TestNode vm("vm", "e000000000000000", [&](settings::Options& o) {
      o.SelfPath = self_.string();
      o.InstallAfterJoin = installs;
      o.Timing.install_after = 0ms;
      o.Timing.install_quit = 0ms;
      o.Quit = [&] { ++quits; };
    });
    ASSERT_TRUE(desk.node && vm.node) << desk.error << vm.error;
    EXPECT_EQ(vm.node->Install().InstallsAfterJoin(), installs);
    const std::string sent = i18n::Tf("%s용 KestrelPass를 '%s'에 보냈습니다.", "Windows", "vm");
    vm.Dial(desk);
    ASSERT_TRUE(Linked(vm, desk));
    if (!installs) {
      EXPECT_TRUE(lines.WaitFor(sent));
      continue;
    }
    // The install is done and the run has ended: whatever it started on its
    // link has ended with it, and the desk has let go of the link.
    ASSERT_TRUE(Eventually([&] { return quits.load() == 1; }, kInstallLimit));
    vm.Stop();
    ASSERT_TRUE(Eventually([&] { return !desk.node->Links().Has("e000000000000000"); }));
    EXPECT_FALSE(lines.Has(sent));
  }
}

// A one-time copy joins a computer by its code and installs itself; its run
// ends, and the installed copy comes back with the same id and the group's
// proof. The computer it joined hears neither a lost link nor a newcomer to
// its group, nor the whole introduction again, but that the installed copy
// took over, once, whichever side dials and however the two dials cross;
// meanwhile its page keeps the computer in its place, being connected.
TEST_F(InstallSelf, TheInstalledCopyTakesOverTheOneTimeCopysLink) {
  enum class First { kInstalledCopy, kDesk };
  for (const First first : {First::kInstalledCopy, First::kDesk}) {
    SCOPED_TRACE(first == First::kDesk ? "the desk dials first" : "the installed copy dials first");
    testing_env::TempHome home;
    ASSERT_TRUE(home.Ok());
    std::atomic<int> quits{0};
    TestNode desk("desk", "d000000000000000", [](settings::Options& o) { o.GUI = true; });
    // After the window-mode node, whose activity tap it replaces.
    Lines lines;
    constexpr const char* kVm = "e000000000000000";
    auto once = std::make_unique<TestNode>("vm", kVm, [&](settings::Options& o) {
      o.OneTime = true;
      o.SelfPath = self_.string();
      o.InstallAfterJoin = true;
      o.Timing.install_after = 0ms;
      o.Timing.install_quit = 0ms;
      o.Quit = [&] { ++quits; };
    });
    ASSERT_TRUE(desk.node && once->node) << desk.error << once->error;
    OwnGroup(*once, "eeeeeeeeeeeeeeee", "");
    once->node->Dial().Seen().Remember(FoundOf(desk));
    ASSERT_TRUE(once->node->Pair().ConnectWithCode(once->stop.get_token(), "1234", desk.node->ID()));
    ASSERT_TRUE(Linked(*once, desk));
    ASSERT_TRUE(Eventually([&] { return quits.load() == 1; }, kInstallLimit));
    const auto row = [&]() -> std::string {
      const auto doc = desk.node->Page().State(0);
      for (const auto& p : doc["peers"]) {
        if (p["id"] == kVm) return p["state"].get<std::string>() + (p["monitors"].empty() ? "" : " in its place");
      }
      return "not listed";
    };
    ASSERT_EQ(row(), "connected in its place");
    // The run ends as its quit asks, and the desk lets go of its link.
    once->Stop();
    ASSERT_TRUE(Eventually([&] { return !desk.node->Links().Has(kVm); }));
    EXPECT_EQ(row(), "connecting in its place");

    // The installed copy: the same id, in the group the one-time copy joined.
    TestNode installed("vm", kVm);
    ASSERT_TRUE(installed.node) << installed.error;
    // The settings it took along know the desk.
    installed.node->Settings().RememberPeer(desk.node->ID(), "desk", desk.Addr());
    EXPECT_EQ(row(), "connecting in its place");
    // The first dial links; the other side's dial meets that link.
    TestNode& dials = first == First::kDesk ? desk : installed;
    TestNode& then = first == First::kDesk ? installed : desk;
    dials.Dial(first == First::kDesk ? installed : desk);
    ASSERT_TRUE(Linked(installed, desk));
    TestNode& to = first == First::kDesk ? desk : installed;
    // Its dial returns when it lost to that link, or runs the link when it
    // replaced it.
    auto returned = std::make_shared<std::atomic<bool>>(false);
    ASSERT_TRUE(then.node->Spawn("dial", [&then, returned, addr = to.Addr(), name = to.Name()](std::stop_token st) {
      (void)then.node->Dial().ConnectTo(st, addr, name, false);
      returned->store(true);
    }));
    ASSERT_TRUE(Eventually([&] {
      auto l = then.LinkTo(to);
      return returned->load() || (l && l->Peer().Dialer());
    }));
    ASSERT_TRUE(Linked(installed, desk));
    EXPECT_EQ(row(), "connected in its place");
    EXPECT_TRUE(lines.WaitFor(i18n::Tf("💡 '%s'에 설치한 KestrelPass가 연결을 이어받았습니다.", "vm")));
    EXPECT_EQ(lines.Count(i18n::Tf("💡 '%s'에 설치한 KestrelPass가 연결을 이어받았습니다.", "vm")), 1);
    // Introduced once, when the one-time copy linked.
    EXPECT_EQ(lines.Count(i18n::Tf("✔ '%s'와(과) 연결되었습니다.", "vm")), 1);
    EXPECT_FALSE(lines.Has(i18n::Tf("✖ '%s'와(과) 연결이 끊어졌습니다.", "vm")));
    EXPECT_FALSE(lines.Has(i18n::Tf("'%s': %s", "vm", i18n::T(link::kByeQuit))));
    EXPECT_FALSE(lines.Has(
        i18n::Tf("💡 '%s'이(가) 같은 그룹의 다른 컴퓨터에 연결 코드를 입력해 그룹 전체와 연결되었습니다.", "vm")));
    if (first == First::kDesk) continue;
    // Said once: the installed copy's next run links as any other.
    installed.Restart();
    ASSERT_TRUE(installed.node) << installed.error;
    installed.Dial(desk);
    EXPECT_TRUE(Eventually([&] { return lines.Count(i18n::Tf("✔ '%s'와(과) 연결되었습니다.", "vm")) == 2; }));
    EXPECT_EQ(lines.Count(i18n::Tf("💡 '%s'에 설치한 KestrelPass가 연결을 이어받았습니다.", "vm")), 1);
  }
}

// The uninstall command's stop: the running node's own quit route ends its
// run, and the wait returns once its peer port no longer answers.
TEST(StopRunning, EndsARunningNodeThroughItsQuitRoute) {
  std::stop_source run;
  TestNode a("a", "aaaa", [&](settings::Options& o) { o.Quit = [&] { run.request_stop(); }; });
  ASSERT_TRUE(a.node) << a.error;
  const int port = a.node->Port();
  std::stop_callback forward(run.get_token(), [&] { a.stop.request_stop(); });
  install::StopRunning(port, {.request_timeout = 30s, .probe_timeout = 5s, .probe_pause = 10ms, .probes = 100000});
  EXPECT_TRUE(run.stop_requested());
  int refused = 0;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) refused = 1;
  ::close(fd);
  EXPECT_EQ(refused, 1);
}

}  // namespace
}  // namespace app
