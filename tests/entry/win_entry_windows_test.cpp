#include <gtest/gtest.h>
#include <windows.h>
#include <winsock2.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "base/process.h"
#include "entry/args.h"
#include "entry/command.h"
#include "entry/win_entry.h"

namespace entry {
namespace {

namespace fs = std::filesystem;

TEST(WinEntry, ModeOfTheCommandLine) {
  struct Case {
    std::vector<std::string> args;
    WinMode want;
  } cases[] = {
      {{}, WinMode::kWindow},
      {{"server"}, WinMode::kWindow},
      {{"join", "192.168.0.2"}, WinMode::kWindow},
      {{"연결"}, WinMode::kWindow},
      {{"client"}, WinMode::kWindow},
      {{"-dry"}, WinMode::kWindow},
      {{"-console"}, WinMode::kConsole},
      {{"-console", "join"}, WinMode::kConsole},
      {{"diag"}, WinMode::kConsole},
      {{"version"}, WinMode::kConsole},
      {{"help"}, WinMode::kConsole},
      {{"name"}, WinMode::kConsole},
      {{"uninstall"}, WinMode::kConsole},
      {{"nonsense"}, WinMode::kConsole},
  };
  for (const Case& c : cases) {
    const ParsedArgs parsed = ParseArgs(c.args);
    ASSERT_EQ(parsed.outcome, ParsedArgs::Outcome::kOk);
    const Command command = parsed.rest.empty() ? Command::kNone : ParseCommand(Lower(parsed.rest[0]));
    EXPECT_EQ(ModeOf(parsed.flags, command), c.want) << (c.args.empty() ? "(none)" : c.args[0]);
  }
}

TEST(WinEntry, OnlyOnceAndInstallHandOverToAnUnelevatedCopy) {
  struct Case {
    std::vector<std::string> args;
    bool want;
  } cases[] = {
      {{}, false},
      {{"-once"}, true},
      {{"-install", "join"}, true},
      {{"-dry", "-console"}, false},
      {{"-once=false"}, false},
  };
  for (const Case& c : cases) {
    const ParsedArgs parsed = ParseArgs(c.args);
    ASSERT_EQ(parsed.outcome, ParsedArgs::Outcome::kOk);
    EXPECT_EQ(WantsUnelevated(parsed.flags), c.want) << (c.args.empty() ? "(none)" : c.args[0]);
  }
}

TEST(WinEntry, ElevationNotice) {
  const std::string head = "관리자 권한으로 실행 중: 탐색기에서 끄는 파일을 끌며 다른 컴퓨터로 넘어갈 수 없음";
  EXPECT_EQ(ElevationNotice(std::nullopt), head);
  EXPECT_EQ(ElevationNotice(base::Error("탐색기도 관리자 권한으로 실행 중")),
            head + " (보통 권한으로 다시 실행하지 못함: 탐색기도 관리자 권한으로 실행 중)");
}

TEST(WinEntry, OnlyPlainAbsolutePathsReachTheRemovalShell) {
  struct Case {
    const wchar_t* path;
    bool want;
  } cases[] = {
      {L"C:\\Users\\me\\AppData\\Local\\Temp\\KestrelPass-once", true},
      {L"C:\\Users\\Jo Ann\\Temp\\KestrelPass-once", true},
      {L"relative\\KestrelPass-once", false},
      {L"C:\\Tom & Jerry\\KestrelPass-once", false},
      {L"C:\\100%\\KestrelPass-once", false},
      {L"C:\\a|b", false},
      {L"C:\\a<b", false},
      {L"C:\\a>b", false},
      {L"C:\\a^b", false},
      {L"C:\\a\"b", false},
  };
  for (const Case& c : cases) EXPECT_EQ(SafeForShell(fs::path(c.path)), c.want) << fs::path(c.path).string();
  EXPECT_EQ(OnceRemovalCommandLine(fs::path(L"C:\\Temp\\KestrelPass-once")),
            L"cmd.exe /d /c \"ping -n 3 127.0.0.1 >nul & rmdir /s /q \"C:\\Temp\\KestrelPass-once\"\"");
}

class OnceDirTest : public testing::Test {
 protected:
  void SetUp() override {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    root_ = fs::temp_directory_path() /
            (std::string("kp-once-") + info->name() + "-" + std::to_string(::GetCurrentProcessId()));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  static void Touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
  }
  fs::path root_;
};

TEST_F(OnceDirTest, EmptiedAtOnceButTheRunningProgram) {
  const fs::path dir = root_ / "KestrelPass-once";
  Touch(dir / "kestrelpass.json");
  Touch(dir / "kestrelpass.log");
  Touch(dir / "sub" / "deep" / "file.txt");
  Touch(dir / "KestrelPass.exe");
  // The program's own path may differ in letter case.
  RemoveOnceDir(dir, root_ / "KESTRELPASS-ONCE" / "kestrelpass.EXE");
  std::vector<std::string> left;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) left.push_back(e.path().filename().string());
  // The shell may already have removed the rest; what is left is at most
  // the program file.
  EXPECT_LE(left.size(), 1u);
  if (!left.empty()) {
    EXPECT_EQ(left[0], "KestrelPass.exe");
  }
}

TEST_F(OnceDirTest, APathTheShellCouldMisreadIsRemovedDirectly) {
  const fs::path dir = root_ / "Tom & Jerry" / "KestrelPass-once";
  Touch(dir / "kestrelpass.json");
  Touch(dir / "sub" / "file.txt");
  RemoveOnceDir(dir, root_ / "elsewhere" / "KestrelPass.exe");
  EXPECT_FALSE(fs::exists(dir));
}

// The program itself, started the way a console starts it.
std::string ProgramPath() {
  std::string p = KP_PROGRAM;
  // The build names it by its Unix path; wine reaches that through Z:.
  if (!p.empty() && p[0] == '/') p = "Z:" + p;
  return p;
}

TEST(WinProgram, CommandLineOutcomes) {
  // A start without -dry runs a node on the desktop (the hooks, the cursor
  // cover and SendInput), with settings of its own, until told to quit.
  const fs::path settings = fs::temp_directory_path() / "kp-win-entry-test" / "kestrelpass.json";
  fs::create_directories(settings.parent_path());
  std::ofstream(settings) << "{\"name\": \"entry-test\"}\n";
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string output_has;
    std::optional<std::string> input;
  } cases[] = {
      {{"-no-such-flag"}, 2, "KestrelPass 2.0.1", std::nullopt},
      {{"version"}, 0, "KestrelPass 2.0.1", std::nullopt},
      {{"help"}, 0, "KestrelPass 2.0.1", std::nullopt},
      {{"no-such-command"}, 2, "KestrelPass 2.0.1", std::nullopt},
      {{"-console", "-config", settings.string()}, 0, "entry-test", "quit\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {ProgramPath()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    base::process::RunOptions options;
    options.timeout = std::chrono::minutes(2);
    options.input = c.input;
    auto r = base::process::Run(argv, options);
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    EXPECT_EQ(r->exit_code, c.code) << c.args[0];
    EXPECT_NE(r->output.find(c.output_has), std::string::npos) << c.args[0] << ": " << r->output;
  }
}

}  // namespace
}  // namespace entry

namespace entry {
namespace {

// A TCP port on 127.0.0.1 that was free a moment ago; 0 when none was found.
int FreePort() {
  WSADATA wsa;
  if (::WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return 0;
  int port = 0;
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s != INVALID_SOCKET) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof a;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
      port = ntohs(a.sin_port);
    }
    ::closesocket(s);
  }
  ::WSACleanup();
  return port;
}

// A dry run starts a node in console mode with the settings file it is
// given, reads its commands from standard input, and ends cleanly on "quit".
TEST(WinProgram, ADryRunStartsANodeAndQuitsOnTheCommand) {
  const fs::path dir = fs::temp_directory_path() / ("kp-dry-" + std::to_string(::GetCurrentProcessId()));
  fs::create_directories(dir);
  std::ofstream(dir / "kestrelpass.json") << "{\"name\": \"dry-windows\"}\n";
  base::process::RunOptions options;
  options.timeout = std::chrono::minutes(3);
  options.input = "status\nquit\n";
  const int port = FreePort();
  ASSERT_GT(port, 0);
  auto r = base::process::Run({ProgramPath(), "-dry", "-console", "-port", std::to_string(port), "-config",
                               (dir / "kestrelpass.json").string()},
                              options);
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(r->exit_code, 0) << r->output;
  EXPECT_NE(r->output.find("dry-windows"), std::string::npos) << r->output;
  // The node wrote its settings and its log beside the settings file.
  EXPECT_TRUE(fs::exists(dir / "kestrelpass.log"));
  std::ifstream saved(dir / "kestrelpass.json");
  const std::string text((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("dry-windows"), std::string::npos) << text;
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace entry
