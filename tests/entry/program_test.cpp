// The real program run as a child process.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "entry/child.h"
#include "entry/program_home.h"
#include "fakes/files.h"

namespace main_test {
namespace {

namespace fs = std::filesystem;
using testing_files::ReadFile;
using namespace std::chrono_literals;

const std::string kUsageHead = "KestrelPass 2.0.1 — 키보드·마우스 하나로 여러 컴퓨터 제어하기\n";

class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() / ("kp-program-" + std::to_string(getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home_);
    fs::create_directories(home_ / "tmp");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(home_, ec);
  }

  ChildSetup Setup(std::vector<std::string> args, fs::path program = KP_PROGRAM) const {
    ChildSetup s;
    s.program = std::move(program);
    s.args = std::move(args);
    s.cwd = home_;
    s.env = HomeEnv(home_);
    return s;
  }

  // A copy of the program in a folder of the given name.
  fs::path CopyProgramTo(const std::string& folder) const {
    const fs::path dir = home_ / folder;
    fs::create_directories(dir);
    const fs::path copy = dir / "KestrelPass-linux-x64";
    fs::copy_file(KP_PROGRAM, copy, fs::copy_options::overwrite_existing);
    fs::permissions(copy, fs::perms::owner_all);
    return copy;
  }

  // Starts a dry console node and waits until its peer port accepts.
  static bool AwaitNode(Child& c, int port) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (Accepts(port)) return true;
      c.Output();
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  fs::path home_;
};

TEST_F(Program, CommandsWithoutANode) {
  const fs::path broken = home_ / "broken.json";
  { std::ofstream(broken) << "{\"id\": "; }
  const std::string usage_exit = "usage";
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string output;  // exact, or "usage": the usage text alone
  };
  const Case cases[] = {
      {{"version"}, 0, "KestrelPass 2.0.1\n"},
      {{"VERSION"}, 0, "KestrelPass 2.0.1\n"},
      {{"--", "-v"}, 0, "KestrelPass 2.0.1\n"},
      {{"-dry=false", "version", "extra"}, 0, "KestrelPass 2.0.1\n"},
      {{"-v"}, 2, usage_exit},
      {{"--version"}, 2, usage_exit},
      {{"help"}, 0, usage_exit},
      {{"/?"}, 0, usage_exit},
      {{"--", "--help"}, 0, usage_exit},
      {{"-h"}, 2, usage_exit},
      {{"--help"}, 2, usage_exit},
      {{"-nope", "version"}, 2, usage_exit},
      {{"-port", "0", "version"}, 0, "KestrelPass 2.0.1\n"},  // a port not above 0 is ignored
      {{"-port=-1", "version"}, 0, "KestrelPass 2.0.1\n"},
      {{"-port=65536", "version"}, 2, usage_exit},
      {{"-port", "x", "version"}, 2, usage_exit},
      {{"-config"}, 2, usage_exit},
      {{"-dry=maybe"}, 2, usage_exit},
      {{"---dry"}, 2, usage_exit},
      {{"frob"}, 2, "알 수 없는 명령어: frob\n"},
      {{"Frob", "x"}, 2, "알 수 없는 명령어: frob\n"},
      {{"-dry", "false"}, 2, "알 수 없는 명령어: false\n"},
      {{"-"}, 2, "알 수 없는 명령어: -\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const ChildResult r = RunChild(Setup(c.args));
    EXPECT_EQ(r.code, c.code) << r.output;
    if (c.output == usage_exit) {
      EXPECT_EQ(r.output.rfind(kUsageHead, 0), 0u) << r.output;
      EXPECT_EQ(Count(r.output, "사용법:"), 1u) << r.output;
      EXPECT_NE(r.output.find("  -dry             실제로 입력하지 않고 화면에만 표시 (모의 실행)\n"),
                std::string::npos);
    } else if (c.code == 2) {
      // The unknown word, then the usage text.
      EXPECT_EQ(r.output.rfind(c.output + kUsageHead, 0), 0u) << r.output;
      EXPECT_EQ(Count(r.output, "사용법:"), 1u) << r.output;
    } else {
      EXPECT_EQ(r.output, c.output);
    }
  }
  // A broken settings file stops even "version", and is left as it was.
  const ChildResult r = RunChild(Setup({"-config", broken.string(), "version"}));
  EXPECT_EQ(r.code, 1) << r.output;
  EXPECT_EQ(r.output.rfind("✖ 설정 파일(" + broken.string() + ")을 읽을 수 없습니다: ", 0), 0u) << r.output;
  EXPECT_NE(r.output.find("파일을 지우거나 고친 뒤 다시 실행하세요."), std::string::npos);
  EXPECT_EQ(r.output.find("KestrelPass 2.0.1\n"), std::string::npos);
  EXPECT_EQ(ReadFile(broken), "{\"id\": ");
}

// The uninstall command on an installed copy that is running: declined, it
// changes nothing; confirmed, it asks the running copy to quit over its
// peer port, then removes the entries and the install folder, and nothing
// of other programs.
TEST_F(Program, UninstallStopsTheRunningCopyAndRemovesTheInstall) {
  if (!ConfineNetwork()) GTEST_SKIP() << "needs a network namespace of its own";
  const fs::path data = home_ / ".local/share";
  const fs::path dir = data / "KestrelPass";
  const int port = FreePort();
  fs::create_directories(dir);
  {
    std::ofstream(dir / "kestrelpass.json")
        << R"({"id":"00112233aabbccdd","name":"desk","auto_update":false,"port":)" << port << "}";
  }
  fs::copy_file(KP_PROGRAM, dir / "KestrelPass");
  fs::permissions(dir / "KestrelPass", fs::perms::owner_all);
  const std::vector<fs::path> ours = {data / "applications/kestrelpass.desktop",
                                      data / "icons/hicolor/512x512/apps/kestrelpass.png",
                                      home_ / "config/autostart/kestrelpass.desktop"};
  const std::vector<fs::path> others = {data / "applications/other.desktop", home_ / "config/autostart/other.desktop"};
  for (const auto& p : ours) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "ours";
  }
  for (const auto& p : others) std::ofstream(p) << "other";

  ChildSetup run =
      Setup({"-dry", "-console", "-config", (dir / "kestrelpass.json").string(), "-port", std::to_string(port)},
            dir / "KestrelPass");
  run.keep_input = true;
  Child node(run);
  ASSERT_TRUE(AwaitNode(node, port)) << node.Output();

  // No dialog program is found, so the question comes on the terminal.
  fs::create_directories(home_ / "nobin");
  ChildSetup no = Setup({"uninstall"});
  no.env["PATH"] = (home_ / "nobin").string();
  no.input = "n\n";
  const ChildResult declined = RunChild(no);
  EXPECT_EQ(declined.code, 0) << declined.output;
  EXPECT_NE(declined.output.find("설정과 연결 기록도 함께 지워집니다. 제거할까요?"), std::string::npos)
      << declined.output;
  // Under its title the question does not say the title over again.
  ChildSetup no_en = no;
  no_en.env["KESTRELPASS_LANG"] = "en";
  const ChildResult declined_en = RunChild(no_en);
  EXPECT_EQ(declined_en.code, 0) << declined_en.output;
  EXPECT_EQ(declined_en.output.rfind("Uninstall KestrelPass\n", 0), 0u) << declined_en.output;
  EXPECT_EQ(Count(declined_en.output, "Uninstall KestrelPass"), 1u) << declined_en.output;
  EXPECT_TRUE(Accepts(port));
  for (const auto& p : ours) EXPECT_TRUE(fs::exists(p)) << p;

  ChildSetup yes = no;
  yes.input = "y\n";
  const ChildResult done = RunChild(yes);
  EXPECT_EQ(done.code, 0) << done.output;
  EXPECT_NE(done.output.find("제거했습니다."), std::string::npos) << done.output;
  EXPECT_EQ(node.Wait(), 0) << node.Output();
  EXPECT_NE(node.Output().find("KestrelPass를 종료합니다."), std::string::npos) << node.Output();
  EXPECT_FALSE(fs::exists(dir));
  for (const auto& p : ours) EXPECT_FALSE(fs::exists(p)) << p;
  for (const auto& p : others) EXPECT_EQ(ReadFile(p), "other") << p;
}

// The uninstall command where nothing was ever installed: a copy in a plain
// folder with its settings beside it (and start at login switched on for
// it) is told that KestrelPass is not installed, is asked nothing, and
// everything stays as it was.
TEST_F(Program, UninstallWithNothingInstalledSaysSoAndRemovesNothing) {
  const fs::path copy = CopyProgramTo("downloads");
  const fs::path settings = copy.parent_path() / "kestrelpass.json";
  std::ofstream(settings) << R"({"id":"00112233aabbccdd","name":"desk"})";
  const fs::path autostart = home_ / "config/autostart/kestrelpass.desktop";
  fs::create_directories(autostart.parent_path());
  std::ofstream(autostart) << "[Desktop Entry]\nExec=" << copy.string() << " -tray\n";
  fs::create_directories(home_ / "nobin");
  ChildSetup s = Setup({"uninstall"}, copy);
  s.env["PATH"] = (home_ / "nobin").string();
  s.input = "y\n";
  const ChildResult r = RunChild(s);
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_NE(r.output.find("KestrelPass가 이 사용자에게 설치되어 있지 않습니다(" +
                          (home_ / ".local/share/KestrelPass").string() +
                          "에 없음). 제거한 것은 없으며, 이 프로그램과 설정은 그대로 있습니다."),
            std::string::npos)
      << r.output;
  EXPECT_EQ(r.output.find("제거할까요?"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("제거했습니다."), std::string::npos) << r.output;
  EXPECT_EQ(ReadFile(settings), R"({"id":"00112233aabbccdd","name":"desk"})");
  EXPECT_TRUE(fs::exists(copy));
  EXPECT_TRUE(fs::exists(autostart));
  EXPECT_FALSE(fs::exists(home_ / ".local/share/KestrelPass"));
}

TEST_F(Program, TranslatedUsage) {
  ChildSetup s = Setup({"help"});
  s.env["KESTRELPASS_LANG"] = "en";
  const ChildResult r = RunChild(s);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.output.rfind("KestrelPass 2.0.1 — ", 0), 0u) << r.output;
  EXPECT_EQ(r.output.find("사용법"), std::string::npos) << r.output;
}

TEST_F(Program, WithoutADesktopOnlyADryRunStarts) {
  const fs::path settings = home_ / "k.json";
  ChildSetup s = Setup({"-console", "-config", settings.string(), "-port", std::to_string(FreePort())});
  const ChildResult r = RunChild(s);
  EXPECT_EQ(r.code, 1) << r.output;
  EXPECT_EQ(r.output.rfind("✖ 화면(X11·Wayland)을 찾을 수 없습니다. 바탕 화면에서 실행하세요\n"
                           "(네트워크 동작만 시험하려면 -dry 옵션으로 실행하세요)\n",
                           0),
            0u)
      << r.output;
}

// The diagnostics on a display they cannot reach: the monitors are said to
// be unknown, not the stand-in a node would take, and then the reason.
TEST_F(Program, DiagnosticsWithoutTheirDisplayListNoMonitor) {
  ChildSetup s = Setup({"diag"});
  s.env["DISPLAY"] = ":97";  // no display server listens there
  s.input = "\n";
  const ChildResult r = RunChild(s);
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_NE(r.output.find("모니터: 알 수 없음 (화면에서 모니터 정보를 읽지 못했습니다)\n"), std::string::npos)
      << r.output;
  EXPECT_EQ(r.output.find("1920x1080"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("[주 모니터]"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("오류: X 화면에 연결하지 못했습니다(DISPLAY 확인)"), std::string::npos) << r.output;
}

TEST_F(Program, DryNodeRunsUntilTerminated) {
  if (!ConfineNetwork()) GTEST_SKIP() << "needs a network namespace of its own";
  const fs::path settings = home_ / "k.json";
  {
    std::ofstream(settings)
        << R"({"id":"00112233aabbccdd","name":"desk","port":24850,"control_others":false,"auto_update":false})";
  }
  const int port = FreePort();
  Child c(Setup({"-dry", "-console", "-config", settings.string(), "-port", std::to_string(port)}));
  ASSERT_TRUE(AwaitNode(c, port)) << c.Output();
  c.Signal(SIGTERM);
  EXPECT_EQ(c.Wait(), 0) << c.Output();
  EXPECT_NE(c.Output().find("KestrelPass를 종료합니다."), std::string::npos) << c.Output();

  const std::string saved = ReadFile(settings);
  EXPECT_NE(saved.find("\"port\": " + std::to_string(port)), std::string::npos) << saved;
  EXPECT_NE(saved.find("\"control_others\": true"), std::string::npos) << saved;
  EXPECT_NE(saved.find("\"auto_update\": false"), std::string::npos) << saved;
  EXPECT_NE(saved.find("\"id\": \"00112233aabbccdd\""), std::string::npos) << saved;
  EXPECT_TRUE(fs::exists(home_ / "kestrelpass.log"));
}

// A service manager or a launcher may start the program with standard
// input closed. Every terminate signal must still end the node with its
// farewell; a descriptor opened on number 0 would be read by the console,
// which then swallowed the signal now and then.
TEST_F(Program, TerminatedWithStandardInputClosed) {
  if (!ConfineNetwork()) GTEST_SKIP() << "needs a network namespace of its own";
  const fs::path settings = home_ / "k.json";
  { std::ofstream(settings) << R"({"id":"00112233aabbccdd","name":"desk","auto_update":false})"; }
  for (int run = 0; run < 20; ++run) {
    SCOPED_TRACE(run);
    const int port = FreePort();
    ChildSetup setup = Setup({"-dry", "-console", "-config", settings.string(), "-port", std::to_string(port)});
    setup.no_input = true;
    Child c(setup);
    ASSERT_TRUE(AwaitNode(c, port)) << c.Output();
    c.Signal(SIGTERM);
    ASSERT_EQ(c.Wait(20s), 0) << c.Output();
    ASSERT_NE(c.Output().find("KestrelPass를 종료합니다."), std::string::npos) << c.Output();
  }
}

TEST_F(Program, NameAsksThenRunsTheNode) {
  if (!ConfineNetwork()) GTEST_SKIP() << "needs a network namespace of its own";
  const fs::path settings = home_ / "k.json";
  struct Case {
    std::string answer;
    std::string stored;  // name before the start
    std::string want;
  };
  const Case cases[] = {
      {"  studio-x  \n", "", "studio-x"}, {"\n", "desk", "desk"},  // Enter keeps the offered name
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    { std::ofstream(settings, std::ios::trunc) << "{\"name\":\"" << c.stored << "\"}"; }
    const int port = FreePort();
    ChildSetup setup = Setup({"-dry", "-config", settings.string(), "-port", std::to_string(port), "이름"});
    setup.input = c.answer;
    Child child(setup);
    ASSERT_TRUE(AwaitNode(child, port)) << child.Output();
    child.Signal(SIGTERM);
    EXPECT_EQ(child.Wait(), 0) << child.Output();
    EXPECT_NE(child.Output().find("이 PC의 이름 [그냥 Enter = "), std::string::npos) << child.Output();
    EXPECT_NE(child.Output().find("이름을 저장했습니다."), std::string::npos) << child.Output();
    EXPECT_NE(ReadFile(settings).find("\"name\": \"" + c.want + "\""), std::string::npos) << ReadFile(settings);
  }
}

TEST_F(Program, TwoDryNodesLinkOnLoopback) {
  if (!ConfineNetwork()) GTEST_SKIP() << "needs a network namespace of its own";
  // Two computers of one group: the second joins the first by address.
  const std::string group = R"("group_id":"1111111111111111","group_key":")" + std::string(64, '2') + "\"";
  const fs::path a_file = home_ / "a.json";
  const fs::path b_file = home_ / "b.json";
  std::ofstream(a_file) << R"({"id":"aaaaaaaaaaaaaaaa","name":"alpha",)" << group << "}";
  std::ofstream(b_file) << R"({"id":"bbbbbbbbbbbbbbbb","name":"beta",)" << group << "}";
  const int a_port = FreePort();
  const int b_port = FreePort();

  Child a(Setup({"-dry", "-console", "-config", a_file.string(), "-port", std::to_string(a_port)}));
  ASSERT_TRUE(AwaitNode(a, a_port)) << a.Output();
  Child b(Setup({"-dry", "-console", "-config", b_file.string(), "-port", std::to_string(b_port), "join",
                 "127.0.0.1:" + std::to_string(a_port)}));

  // Each side saves the other once the link is up.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline &&
         (ReadFile(a_file).find("bbbbbbbbbbbbbbbb") == std::string::npos ||
          ReadFile(b_file).find("aaaaaaaaaaaaaaaa") == std::string::npos)) {
    a.Output();
    b.Output();
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_NE(ReadFile(a_file).find("\"bbbbbbbbbbbbbbbb\""), std::string::npos) << a.Output() << b.Output();
  EXPECT_NE(ReadFile(b_file).find("\"aaaaaaaaaaaaaaaa\""), std::string::npos) << a.Output() << b.Output();

  // The first one stops: the second is told why the link ended.
  a.Signal(SIGTERM);
  EXPECT_EQ(a.Wait(), 0) << a.Output();
  EXPECT_TRUE(b.AwaitOutput("상대 PC에서 KestrelPass를 종료했습니다")) << b.Output();
  b.Signal(SIGINT);
  EXPECT_EQ(b.Wait(), 0) << b.Output();
  EXPECT_NE(b.Output().find("KestrelPass를 종료합니다."), std::string::npos);
}

TEST_F(Program, OneTimeFolderOfTheProgram) {
  if (!ConfineNetwork()) GTEST_SKIP() << "needs a network namespace of its own";

  // Every way out takes the folder with it, program included: a one-time
  // copy leaves nothing behind whatever it was asked to do.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"version"}, {"help"}, {"-h"}, {"frob"}, {"-nope"}, {"-dry", "monitortest", "5"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const fs::path program = CopyProgramTo("kestrelpass-ONCE");
    RunChild(Setup(args, program));
    EXPECT_FALSE(fs::exists(program.parent_path()));
    EXPECT_FALSE(fs::exists(home_ / "kestrelpass.log"));  // nothing was written outside it
  }

  // A start that fails (the port is taken) had saved the settings, group
  // key included, in the folder: the folder goes all the same.
  const int port = FreePort();
  {
    const fs::path program = CopyProgramTo("kestrelpass-ONCE");
    Child first(Setup({"-dry", "-console", "-port", std::to_string(port)}));
    ASSERT_TRUE(AwaitNode(first, port)) << first.Output();
    const ChildResult second = RunChild(Setup({"-dry", "-console", "-port", std::to_string(port)}, program));
    EXPECT_EQ(second.code, 1) << second.output;
    EXPECT_NE(second.output.find(std::to_string(port) + "번 포트를 열 수 없습니다"), std::string::npos)
        << second.output;
    EXPECT_FALSE(fs::exists(program.parent_path()));
    first.Signal(SIGTERM);
    EXPECT_EQ(first.Wait(), 0);
  }

  const fs::path program = CopyProgramTo("kestrelpass-ONCE");
  const fs::path work = program.parent_path();
  // A node that ran and stopped cleanly takes the folder with it.
  Child c(Setup({"-dry", "-console", "-port", std::to_string(port)}, program));
  ASSERT_TRUE(AwaitNode(c, port)) << c.Output();
  EXPECT_TRUE(fs::exists(work / "kestrelpass.json"));
  c.Signal(SIGTERM);
  EXPECT_EQ(c.Wait(), 0) << c.Output();
  EXPECT_FALSE(fs::exists(work));
}

TEST_F(Program, OneTimeTemporaryFolder) {
  if (!ConfineNetwork()) GTEST_SKIP() << "needs a network namespace of its own";
  const fs::path tmp = home_ / "tmp";
  auto onceFolders = [&] {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(tmp)) {
      if (e.path().filename().string().rfind("KestrelPass-once-", 0) == 0) out.push_back(e.path());
    }
    return out;
  };

  // With -config there is no work folder.
  EXPECT_EQ(RunChild(Setup({"-once", "-config", (home_ / "k.json").string(), "version"})).code, 0);
  EXPECT_TRUE(onceFolders().empty());
  // A folder made for a run that ran no node is removed all the same.
  EXPECT_EQ(RunChild(Setup({"-once", "version"})).code, 0);
  EXPECT_TRUE(onceFolders().empty());

  const int port = FreePort();
  Child c(Setup({"-once", "-dry", "-console", "-port", std::to_string(port)}));
  ASSERT_TRUE(AwaitNode(c, port)) << c.Output();
  const auto folders = onceFolders();
  ASSERT_EQ(folders.size(), 1u);
  struct stat st {};
  ASSERT_EQ(lstat(folders[0].c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_TRUE(fs::exists(folders[0] / "kestrelpass.json"));
  EXPECT_TRUE(fs::exists(folders[0] / "kestrelpass.log"));
  EXPECT_FALSE(fs::exists(home_ / "kestrelpass.json"));
  c.Signal(SIGINT);
  EXPECT_EQ(c.Wait(), 0) << c.Output();
  EXPECT_TRUE(onceFolders().empty());
}

// Closing the terminal sends a hang-up: the node ends as on a terminate
// signal, with its farewell, and the one-time folder (which holds the group
// key) goes with it.
TEST_F(Program, HangUpEndsAOneTimeRunCleanly) {
  if (!ConfineNetwork()) GTEST_SKIP() << "needs a network namespace of its own";
  const fs::path tmp = home_ / "tmp";
  const int port = FreePort();
  Child c(Setup({"-once", "-dry", "-console", "-port", std::to_string(port)}));
  ASSERT_TRUE(AwaitNode(c, port)) << c.Output();
  ASSERT_FALSE(fs::is_empty(tmp));
  c.Signal(SIGHUP);
  EXPECT_EQ(c.Wait(), 0) << c.Output();
  EXPECT_NE(c.Output().find("KestrelPass를 종료합니다."), std::string::npos) << c.Output();
  EXPECT_TRUE(fs::is_empty(tmp)) << fs::directory_iterator(tmp)->path();
}

}  // namespace
}  // namespace main_test
