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
#include <thread>
#include <vector>

#include "base/process.h"
#include "fakes/scoped_env.h"

namespace {

namespace fs = std::filesystem;
using testing_env::ScopedEnv;

base::process::RunOptions WithInput(std::string input) {
  base::process::RunOptions o;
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
    EXPECT_EQ(base::process::LookPath("kp-tool"), c.want);
  }
  fs::current_path(cwd);
  EXPECT_EQ(base::process::LookPath((b.Path() / "kp-tool").string()), (b.Path() / "kp-tool").string());
  EXPECT_EQ(base::process::LookPath((a.Path() / "kp-tool").string()), std::nullopt);
  EXPECT_EQ(base::process::LookPath(""), std::nullopt);
}

TEST(Run, FeedsInputAndCollectsOutputAndStatus) {
  auto r = base::process::Run({"sh", "-c", "tr a-z A-Z; exit 3"}, WithInput("hello\n"));
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->output, "HELLO\n");
  EXPECT_EQ(r->exit_code, 3);
  EXPECT_FALSE(r->Ok());

  // Arguments reach the program as they are: no shell in between.
  r = base::process::Run({"printf", "%s|", "a b", "$(echo x)", ";"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->output, "a b|$(echo x)|;|");
  EXPECT_TRUE(r->Ok());

  // A large input to a program that reads none of it: no SIGPIPE here.
  r = base::process::Run({"true"}, WithInput(std::string(8 << 20, 'x')));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->exit_code, 0);

  auto missing = base::process::Run({"kp-no-such-program"});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(base::process::kErrNotFound));
  EXPECT_EQ(missing.error().Text(), "kp-no-such-program");
}

TEST(Run, TimeOutAndOutputLimitKillTheProgram) {
  base::process::RunOptions o;
  o.timeout = std::chrono::milliseconds(200);
  auto r = base::process::Run({"sleep", "30"}, o);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->timed_out);
  EXPECT_FALSE(r->Ok());

  base::process::RunOptions limited;
  limited.max_output = 1000;
  r = base::process::Run({"sh", "-c", "while :; do echo yyyyyyyy; done"}, limited);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->truncated);
  EXPECT_EQ(r->output.size(), 1000u);
}

TEST(Run, NoDescriptorLeaksIntoTheChild) {
  // Opened without close-on-exec, as a careless library might.
  int fd = open("/dev/null", O_RDONLY);
  ASSERT_GE(fd, 3);
  auto r = base::process::Run({"sh", "-c", "ls /proc/$$/fd"});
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
  auto slow = base::process::Start({"sh", "-c", "sleep 0.3; exit 4"});
  auto quick = base::process::Start({"sh", "-c", "exit 5"});
  ASSERT_TRUE(slow && quick);
  EXPECT_EQ(slow->Wait().exit_code, 4);
  // The quick child was not taken by the first wait.
  EXPECT_EQ(quick->Wait().exit_code, 5);
  const base::process::Exit again = quick->Wait();
  EXPECT_EQ(again.exit_code, -1);
  EXPECT_EQ(again.signal, 0);
}

TEST(Child, SignalsStartAtTheirDefaults) {
  // This process ignores SIGPIPE, as the node does; the child must not.
  struct sigaction old {};
  struct sigaction ign {};
  ign.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ign, &old);
  auto r = base::process::Run({"sh", "-c", "yes | head -c 1 >/dev/null; grep SigIgn /proc/self/status"});
  sigaction(SIGPIPE, &old, nullptr);
  ASSERT_TRUE(r);
  auto at = r->output.find("SigIgn:\t");
  ASSERT_NE(at, std::string::npos) << r->output;
  const unsigned long long ignored = std::stoull(r->output.substr(at + 8, 16), nullptr, 16);
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << r->output;
}

TEST(Start, SessionFolderEnvironmentAndStreams) {
  TempDir dir;
  const fs::path report = dir.Path() / "report";
  base::process::StartOptions o;
  o.new_session = true;
  o.working_dir = dir.Path().string();
  o.environment = std::vector<std::string>{"KP_ONLY=yes", "PATH=/usr/bin:/bin"};
  o.output = base::process::StartOptions::Output::kNull;
  // The session id equals the child's own id when it leads a new session;
  // its streams point at the null device.
  auto child = base::process::Start(
      {"sh", "-c",
       "echo noise; echo noise >&2; o=$(readlink /proc/$$/fd/1); e=$(readlink /proc/$$/fd/2); "
       "{ cut -d' ' -f6 /proc/$$/stat; echo $$; pwd; env | grep -c .; echo \"$KP_ONLY\"; echo $o; echo $e; } > report"},
      o);
  ASSERT_TRUE(child) << child.error().Text();
  EXPECT_TRUE(child->Wait().Ok());
  std::ifstream in(report);
  std::string sid, pid, cwd, env_count, only, out, err;
  in >> sid >> pid >> cwd >> env_count >> only >> out >> err;
  EXPECT_EQ(sid, pid);
  EXPECT_EQ(fs::path(cwd), fs::canonical(dir.Path()));
  // The given environment, plus what the shell adds of its own.
  EXPECT_LE(std::stoi(env_count), 4);
  EXPECT_EQ(only, "yes");
  EXPECT_EQ(out, "/dev/null");
  EXPECT_EQ(err, "/dev/null");
}

TEST(Start, MissingFolderFailsTheStart) {
  base::process::StartOptions o;
  o.working_dir = "/nonexistent/kp-folder";
  auto child = base::process::Start({"true"}, o);
  if (child) {
    // Some C libraries report a failed chdir as exit code 127 of the child.
    EXPECT_EQ(child->Wait().exit_code, 127);
  }
}

TEST(Child, CancelledWaitStopsTheWholeGroup) {
  struct Case {
    const char* name;
    const char* script;  // writes the grandchild's id, then waits
    int signal;          // what ends the leader
  };
  const Case cases[] = {
      {"ends on request", "sleep 60 & echo $! > grandchild; wait", SIGTERM},
      {"ignores the request", "trap '' TERM; sleep 60 & echo $! > grandchild; while :; do wait; done", SIGKILL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    base::process::StartOptions o;
    o.new_session = true;
    o.working_dir = dir.Path().string();
    auto child = base::process::Start({"sh", "-c", c.script}, o);
    ASSERT_TRUE(child);
    const fs::path marker = dir.Path() / "grandchild";
    std::stop_source stop;
    std::thread waiter([&] {
      // Cancel only once the grandchild is known, so that the group has both.
      while (!fs::exists(marker) || fs::file_size(marker) == 0) std::this_thread::yield();
      stop.request_stop();
    });
    const base::process::Exit exit = child->Wait(stop.get_token(), std::chrono::milliseconds(50));
    waiter.join();
    EXPECT_EQ(exit.signal, c.signal);
    int grandchild = 0;
    std::ifstream(marker) >> grandchild;
    ASSERT_GT(grandchild, 0);
    // The grandchild got the same signal as the group; it is reaped by init
    // eventually, so only check it is going or gone.
    bool gone = false;
    for (int i = 0; i < 2000 && !gone; ++i) {
      std::ifstream stat("/proc/" + std::to_string(grandchild) + "/stat");
      std::string pid_s, comm, state;
      gone = !(stat >> pid_s >> comm >> state) || state == "Z" || state == "X";
      if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(gone);
  }
}

TEST(Child, WaitWithoutCancellationReportsTheExit) {
  auto child = base::process::Start({"sh", "-c", "exit 7"});
  ASSERT_TRUE(child);
  std::stop_source stop;
  EXPECT_EQ(child->Wait(stop.get_token(), std::chrono::seconds(1)).exit_code, 7);
}

}  // namespace
