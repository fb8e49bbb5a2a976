// The support commands of the Windows program, run as a console runs them:
// "diag" shows this computer's monitors and then the input it sees, and
// "monitortest" saves its record in the user's Desktop folder.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "base/process.h"
#include "base/win_text.h"
#include "fakes/scoped_env.h"
#include "platform/windows/monitors_windows.h"

namespace entry {
namespace {

namespace fs = std::filesystem;

// The program, by the path wine reaches the build's Unix path through.
std::string SupportProgram() {
  std::string p = KP_PROGRAM;
  if (!p.empty() && p[0] == '/') p = "Z:" + p;
  return p;
}

// The monitor-test records in a folder.
std::set<fs::path> Records(const fs::path& dir) {
  std::set<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    const std::string name = base::win::Narrow(e.path().filename().native());
    if (name.rfind("KestrelPass-", 0) == 0 && e.path().extension() == ".txt") out.insert(e.path());
  }
  return out;
}

class SupportCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kp-support-" + std::to_string(::GetCurrentProcessId()));
    fs::create_directories(dir_);
    std::ofstream(dir_ / "kestrelpass.json") << "{\"name\": \"support-test\"}\n";
    // The records' texts in the program's own language.
    env_.Set("KESTRELPASS_LANG", "ko");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Runs the program with the settings file and `command`, answering Enter
  // at the closing prompt.
  base::process::RunResult Run(const std::vector<std::string>& command) {
    std::vector<std::string> argv = {SupportProgram(), "-config", (dir_ / "kestrelpass.json").string()};
    argv.insert(argv.end(), command.begin(), command.end());
    base::process::RunOptions options;
    options.timeout = std::chrono::minutes(3);
    options.input = "\n";
    auto r = base::process::Run(argv, options);
    EXPECT_TRUE(r.has_value()) << r.error().Text();
    return r.value_or(base::process::RunResult{});
  }

  fs::path dir_;
  testing_env::ScopedEnv env_;
};

TEST_F(SupportCommands, DiagShowsTheWindowsMonitorsAndTheInputSeen) {
  const base::process::RunResult r = Run({"diag"});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  // The heading names the system, and the monitor lines follow: the one
  // monitor of the desktop at the origin.
  EXPECT_NE(r.output.find("(windows/amd64)"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("1) "), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("(0,0)"), std::string::npos) << r.output;
  // The capture ran to its time, not into an error.
  EXPECT_EQ(r.output.find("오류:"), std::string::npos) << r.output;
}

TEST_F(SupportCommands, MonitorTestSavesItsRecordOnTheDesktop) {
  const fs::path desktop = base::win::Widen(platform::win::DesktopDir()).value_or(std::wstring());
  ASSERT_FALSE(desktop.empty());
  fs::create_directories(desktop);
  const std::set<fs::path> before = Records(desktop);

  const base::process::RunResult r = Run({"monitortest", "5"});
  EXPECT_EQ(r.exit_code, 0) << r.output;

  std::vector<fs::path> made;
  for (const fs::path& p : Records(desktop)) {
    if (!before.contains(p)) made.push_back(p);
  }
  ASSERT_EQ(made.size(), 1u) << r.output;
  std::ifstream in(made[0], std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Named for this computer, and the record holds the monitor report from
  // its first state to its end.
  EXPECT_NE(base::win::Narrow(made[0].filename().native()).find("support-test"), std::string::npos);
  EXPECT_NE(text.find("'support-test'"), std::string::npos) << text;
  EXPECT_NE(text.find("처음 상태:"), std::string::npos) << text;
  EXPECT_NE(text.find("  모니터 1  (0,0) "), std::string::npos) << text;
  EXPECT_NE(text.find("검사를 마쳤습니다."), std::string::npos) << text;
  std::error_code ec;
  fs::remove(made[0], ec);
}

}  // namespace
}  // namespace entry
