// The real program in a terminal, as a user types to it: Ctrl+D and Ctrl+C
// on the pseudo-terminal that is its controlling terminal.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "entry/child.h"
#include "entry/program_home.h"
#include "fakes/files.h"

namespace main_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_files::ReadFile;

class Terminal : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ConfineNetwork()) GTEST_SKIP() << "needs a network namespace of its own";
    home_ = fs::temp_directory_path() / ("kp-terminal-" + std::to_string(getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home_);
    fs::create_directories(home_ / "bin");
    fs::create_directories(home_ / "tmp");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(home_, ec);
  }

  ChildSetup Setup(std::vector<std::string> flags) const {
    ChildSetup s;
    s.program = KP_PROGRAM;
    s.args = std::move(flags);
    s.args.insert(s.args.end(),
                  {"-dry", "-port", std::to_string(FreePort()), "-config", (home_ / "kestrelpass.json").string()});
    s.cwd = home_;
    s.env = HomeEnv(home_, (home_ / "bin").string() + ":/usr/bin:/bin");
    s.env["KESTRELPASS_LANG"] = "en";
    s.terminal = true;
    return s;
  }

  fs::path home_;
};

// Ctrl+D at the start of a line ends nothing: the console goes on reading
// the terminal, and the commands typed after it are answered.
TEST_F(Terminal, CtrlDLeavesTheConsoleReading) {
  Child run(Setup({"-console"}));
  ASSERT_TRUE(run.AwaitOutput("Connection code", 60s)) << run.Output();
  ASSERT_TRUE(run.Type("\x04"));
  ASSERT_TRUE(run.WriteLine("status"));
  EXPECT_TRUE(run.AwaitOutput("No PC is connected.", 60s)) << run.Output();
  ASSERT_TRUE(run.Type("\x04\x04"));
  ASSERT_TRUE(run.WriteLine("quit"));
  EXPECT_EQ(run.Wait(60s), 0) << run.Output();
  EXPECT_NE(run.Output().find("Closing KestrelPass."), std::string::npos) << run.Output();
}

// Ctrl+C while the opener that shows the page in the default browser still
// runs ends the program alone: the opener (and the browser it starts) runs
// on, and the ending prints no failure to open a browser.
TEST_F(Terminal, CtrlCInBrowserModeLeavesTheOpenerRunning) {
  // An opener that takes its time: it notes its process and waits.
  const fs::path opener = home_ / "bin" / "xdg-open";
  testing_files::WriteFile(opener,
                           "#!/bin/sh\necho $$ > \"$HOME/opener.part\"\nmv \"$HOME/opener.part\" "
                           "\"$HOME/opener.pid\"\nexec sleep 120\n");
  fs::permissions(opener, fs::perms::owner_all);
  Child run(Setup({"-browser"}));
  ASSERT_TRUE(run.Await([&](const std::string&) { return fs::exists(home_ / "opener.pid"); }, 60s)) << run.Output();
  const pid_t pid = std::stoi(ReadFile(home_ / "opener.pid"));
  ASSERT_TRUE(run.Type("\x03"));
  EXPECT_EQ(run.Wait(60s), 0) << run.Output();
  EXPECT_EQ(::kill(pid, 0), 0) << "the opener ended with the program";
  ::kill(pid, SIGKILL);
  EXPECT_EQ(run.Output().find("Could not open a web browser"), std::string::npos) << run.Output();
}

}  // namespace
}  // namespace main_test
