#include "platform/process_linux.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fakes/scoped_env.h"
#include "i18n/i18n.h"

namespace {

namespace fs = std::filesystem;
using testing_env::ScopedEnv;

platform::RunOptions WithInput(std::string input) {
  platform::RunOptions o;
  o.input = std::move(input);
  return o;
}

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/kp-proc-XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& Path() const { return path_; }
  fs::path Script(const std::string& name, const std::string& body, bool exec = true) const {
    fs::path p = path_ / name;
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    chmod(p.c_str(), exec ? 0755 : 0644);
    return p;
  }

 private:
  fs::path path_;
};

TEST(LookPath, SkipsRelativeEntriesAndNonExecutables) {
  TempDir a, b;
  a.Script("kp-tool", "exit 0", /*exec=*/false);
  b.Script("kp-tool", "exit 0");
  const fs::path cwd = fs::current_path();
  fs::current_path(b.Path());
  struct Case {
    std::string path_env;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {a.Path().string() + ":" + b.Path().string(), (b.Path() / "kp-tool").string()},
      {".", std::nullopt},  // the working folder holds one, but "." is relative
      {":", std::nullopt},  // empty entries mean the working folder too
      {"rel:" + b.Path().string() + "/", (b.Path() / "kp-tool").string()},
      {a.Path().string(), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path_env);
    ScopedEnv env("PATH", c.path_env.c_str());
    EXPECT_EQ(platform::LookPath("kp-tool"), c.want);
  }
  fs::current_path(cwd);
  EXPECT_EQ(platform::LookPath((b.Path() / "kp-tool").string()), (b.Path() / "kp-tool").string());
  EXPECT_EQ(platform::LookPath((a.Path() / "kp-tool").string()), std::nullopt);
  EXPECT_EQ(platform::LookPath(""), std::nullopt);
}

TEST(RunProcess, FeedsInputAndCollectsOutputAndStatus) {
  auto r = platform::RunProcess({"sh", "-c", "tr a-z A-Z; exit 3"}, WithInput("hello\n"));
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->output, "HELLO\n");
  EXPECT_EQ(r->exit_code, 3);
  auto check = r->Check("tr");
  ASSERT_FALSE(check);
  EXPECT_EQ(check.error().Text(), i18n::Tf("%s 프로그램이 오류로 끝났습니다(종료 코드 %d)", "tr", 3));

  // Arguments reach the program as they are: no shell in between.
  r = platform::RunProcess({"printf", "%s|", "a b", "$(echo x)", ";"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->output, "a b|$(echo x)|;|");
  EXPECT_TRUE(r->Check("printf"));

  // A large input to a program that reads none of it: no SIGPIPE here.
  r = platform::RunProcess({"true"}, WithInput(std::string(8 << 20, 'x')));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->exit_code, 0);

  auto missing = platform::RunProcess({"kp-no-such-program"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), i18n::Tf("%s 프로그램을 찾을 수 없습니다", "kp-no-such-program"));
}

TEST(RunProcess, TimeOutAndOutputLimitKillTheProgram) {
  platform::RunOptions o;
  o.timeout = std::chrono::milliseconds(200);
  auto r = platform::RunProcess({"sleep", "30"}, o);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->timed_out);
  EXPECT_FALSE(r->Check("sleep"));

  platform::RunOptions limited;
  limited.max_output = 1000;
  r = platform::RunProcess({"sh", "-c", "while :; do echo yyyyyyyy; done"}, limited);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->truncated);
  EXPECT_EQ(r->output.size(), 1000u);
}

TEST(RunProcess, NoDescriptorLeaksIntoTheChild) {
  // Opened without close-on-exec, as a careless library might.
  int fd = open("/dev/null", O_RDONLY);
  ASSERT_GE(fd, 3);
  auto r = platform::RunProcess({"sh", "-c", "ls /proc/$$/fd"});
  close(fd);
  ASSERT_TRUE(r);
  std::vector<std::string> fds;
  std::string line;
  for (char c : r->output) {
    if (c == '\n') {
      fds.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  for (const auto& f : fds) EXPECT_LE(std::stoi(f), 2) << "descriptor " << f << " leaked";
}

TEST(Child, IsReapedByItsOwnId) {
  auto slow = platform::StartProcess({"sh", "-c", "sleep 0.3; exit 4"});
  auto quick = platform::StartProcess({"sh", "-c", "exit 5"});
  ASSERT_TRUE(slow && quick);
  int status = slow->Wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 4);
  // The quick child was not taken by the first wait.
  status = quick->Wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 5);
  EXPECT_EQ(quick->Wait(), -1);
}

TEST(Child, SignalsStartAtTheirDefaults) {
  // This process ignores SIGPIPE, as the node does; the child must not.
  struct sigaction old {};
  struct sigaction ign {};
  ign.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ign, &old);
  auto r = platform::RunProcess({"sh", "-c", "yes | head -c 1 >/dev/null; grep SigIgn /proc/self/status"});
  sigaction(SIGPIPE, &old, nullptr);
  ASSERT_TRUE(r);
  auto at = r->output.find("SigIgn:\t");
  ASSERT_NE(at, std::string::npos) << r->output;
  const unsigned long long ignored = std::stoull(r->output.substr(at + 8, 16), nullptr, 16);
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << r->output;
}

}  // namespace
