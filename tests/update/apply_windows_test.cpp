// Staging an update on Windows and starting the setup program at exit, with
// the process start recorded by a fake in the procedure table.
#include "update/apply_windows.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/path_text.h"
#include "base/win_procs.h"
#include "fakes/files.h"
#include "fakes/scoped_env.h"
#include "fakes/update_server.h"
#include "i18n/i18n.h"
#include "install/procs_windows.h"
#include "update/apply.h"

namespace update {
namespace {

namespace fs = std::filesystem;

// What the last faked process start was asked to do.
struct Started {
  std::wstring program;
  std::wstring line;
  DWORD flags = 0;
  DWORD startup_flags = 0;
  WORD show = 0;
  int calls = 0;
};
Started g_started;

BOOL WINAPI FakeCreateProcess(LPCWSTR app, LPWSTR line, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL, DWORD flags,
                              LPVOID, LPCWSTR, LPSTARTUPINFOW si, LPPROCESS_INFORMATION pi) {
  g_started.program = app ? app : L"";
  g_started.line = line ? line : L"";
  g_started.flags = flags;
  g_started.startup_flags = si->dwFlags;
  g_started.show = si->wShowWindow;
  ++g_started.calls;
  // Handles the caller may close without harm.
  pi->hProcess = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  pi->hThread = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  return TRUE;
}

using testing_env::ScopedEnv;

class ApplyWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    g_started = {};
    fs::create_directories(installed_.parent_path());
    testing_files::WriteFile(installed_, "program");
    fs::create_directories(setup_.parent_path());
    testing_files::WriteFile(setup_, "setup program");
  }

  testing_files::TempDir home_{"kp-applyw-"};
  ScopedEnv local_{"LOCALAPPDATA", home_.Path()};
  fs::path installed_ = home_.Path() / "Programs" / "KestrelPass" / "KestrelPass.exe";
  fs::path setup_ = home_.Path() / "KestrelPass" / "update" / "setup.exe";
  base::win::ScopedProcOverride<decltype(install::win::CreateProcessW)> fake_{install::win::CreateProcessW,
                                                                              &FakeCreateProcess};
};

TEST_F(ApplyWindows, OnlyTheInstalledCopyUpdates) {
  EXPECT_TRUE(Supported(base::UTF8(installed_)));
  const fs::path downloads = home_.Path() / "Downloads" / "KestrelPass.exe";
  fs::create_directories(downloads.parent_path());
  testing_files::WriteFile(downloads, "program");
  EXPECT_FALSE(Supported(base::UTF8(downloads)));
  auto staged = Prepare(std::stop_token(), base::UTF8(setup_), base::UTF8(downloads), "");
  ASSERT_FALSE(staged.has_value());
  EXPECT_EQ(staged.error().Text(), std::string(i18n::T("이 실행 방식에서는 자동 업데이트를 할 수 없습니다")));

  // A setup program that is gone cannot be staged.
  auto missing = Prepare(std::stop_token(), base::UTF8(setup_.parent_path() / "gone.exe"), base::UTF8(installed_), "");
  EXPECT_FALSE(missing.has_value());
  EXPECT_EQ(g_started.calls, 0);
}

TEST_F(ApplyWindows, SetupStartsHiddenAndDetachedWithItsSwitches) {
  const std::wstring silent = L" /VERYSILENT /SUPPRESSMSGBOXES /NORESTART /SP- ";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::wstring relaunch;
  };
  const std::vector<Case> cases = {
      {"hotfix", {"-console", "-tray"}, L"/RELAUNCH=2"},
      {"hotfix, long switch", {"--tray"}, L"/RELAUNCH=2"},
      {"update from the page", {"-console", "server"}, L"/RELAUNCH=1"},
      {"no arguments", {}, L"/RELAUNCH=1"},
      {"a look-alike is no switch", {"-trayx", "tray"}, L"/RELAUNCH=1"},
  };
  const std::string sha = testing_update::Sha256Hex("setup program");
  for (const Case& c : cases) {
    g_started = {};
    auto staged = Prepare(std::stop_token(), base::UTF8(setup_), base::UTF8(installed_), sha);
    ASSERT_TRUE(staged.has_value()) << c.what << ": " << staged.error().Text();
    ASSERT_TRUE(Finish(*staged, c.args).has_value()) << c.what;
    EXPECT_EQ(g_started.calls, 1) << c.what;
    EXPECT_EQ(g_started.program, setup_.native()) << c.what;
    // The setup program's path is quoted only when it must be.
    const std::wstring path = setup_.native();
    const std::wstring name = path.find(L' ') == std::wstring::npos ? path : L"\"" + path + L"\"";
    EXPECT_EQ(g_started.line, name + silent + c.relaunch) << c.what;
    EXPECT_EQ(g_started.flags, 0x208u) << c.what;
    EXPECT_TRUE(g_started.startup_flags & STARTF_USESHOWWINDOW) << c.what;
    EXPECT_EQ(g_started.show, SW_HIDE) << c.what;
  }
}

TEST_F(ApplyWindows, SetupChangedAfterTheDownloadIsNotStarted) {
  auto staged = Prepare(std::stop_token(), base::UTF8(setup_), base::UTF8(installed_),
                        testing_update::Sha256Hex("setup program"));
  ASSERT_TRUE(staged.has_value());
  // Swapped between staging and the program's end.
  testing_files::WriteFile(setup_, "something else");
  auto done = Finish(*staged, {});
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().Text(), std::string(i18n::T("받은 파일이 올린 파일과 다릅니다(서명 확인 실패)")));
  EXPECT_EQ(g_started.calls, 0);
}

TEST(SetupArguments, OnlyTheSwitchesPass) {
  EXPECT_EQ(SetupArguments({"-name", "x y", "-tray"}),
            (std::vector<std::wstring>{L"/VERYSILENT", L"/SUPPRESSMSGBOXES", L"/NORESTART", L"/SP-", L"/RELAUNCH=2"}));
}

}  // namespace
}  // namespace update
