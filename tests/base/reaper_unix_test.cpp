#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/process.h"
#include "base/reaper.h"

namespace base::process {
namespace {

using namespace std::chrono_literals;

Child StartOrDie(const std::vector<std::string>& argv) {
  StartOptions options;
  options.output = StartOptions::Output::kNull;
  auto child = Start(argv, options);
  EXPECT_TRUE(child.has_value()) << child.error().Text();
  return child ? std::move(*child) : Child();
}

// Waits for the reaper to hold no child, for as long as a loaded machine may
// need to run a few short programs.
bool AllReaped(Reaper& reaper) {
  for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;) {
    if (reaper.Waiting() == 0) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

// Whether `pid` is gone for good: no longer a child of this process, not even
// a zombie one.
bool Reaped(int pid) {
  int status = 0;
  return ::waitpid(pid, &status, WNOHANG) < 0 && errno == ECHILD;
}

TEST(Reaper, ReapsChildrenHoweverTheyEnd) {
  Reaper reaper;
  const std::vector<std::vector<std::string>> programs = {
      {"true"},
      {"sh", "-c", "exit 3"},
      {"sh", "-c", "kill -KILL $$"},
      {"sh", "-c", "sleep 0.2"},  // Still running when adopted.
  };
  std::vector<int> pids;
  for (const auto& argv : programs) {
    Child child = StartOrDie(argv);
    pids.push_back(child.Pid());
    reaper.Adopt(std::move(child));
  }
  ASSERT_TRUE(AllReaped(reaper));
  for (size_t i = 0; i < pids.size(); ++i) EXPECT_TRUE(Reaped(pids[i])) << programs[i].back();
}

TEST(Reaper, ReapsAChildWhenItEndsLater) {
  Reaper reaper;
  Child child = StartOrDie({"sleep", "60"});
  const int pid = child.Pid();
  reaper.Adopt(std::move(child));
  EXPECT_EQ(reaper.Waiting(), 1u);
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  ASSERT_TRUE(AllReaped(reaper));
  EXPECT_TRUE(Reaped(pid));
}

TEST(Reaper, StopJoinsItsTasksAndLeavesRunningChildren) {
  Reaper reaper;
  Child running = StartOrDie({"sleep", "60"});
  const int pid = running.Pid();
  reaper.Adopt(std::move(running));

  // Ends a little after the stop, so a Stop that did not join would return
  // before it has.
  std::atomic<bool> task_ended = false;
  ASSERT_TRUE(reaper.Go("slow to end", [&](std::stop_token stop) {
    while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(50ms);
    task_ended = true;
  }));
  reaper.Stop();
  EXPECT_TRUE(task_ended);
  EXPECT_FALSE(reaper.Go("late", [](std::stop_token) {}).has_value());

  // Not waited for, and still this process's child: the test reaps it.
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, WNOHANG), 0);
  Child late = StartOrDie({"true"});
  const int late_pid = late.Pid();
  reaper.Adopt(std::move(late));
  reaper.Stop();  // Idempotent.

  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_EQ(::waitpid(late_pid, &status, 0), late_pid);
}

TEST(Reaper, TheProcessReaperIsOneAndReaps) {
  Reaper& reaper = Reaper::Process();
  EXPECT_EQ(&reaper, &Reaper::Process());
  Child child = StartOrDie({"true"});
  const int pid = child.Pid();
  reaper.Adopt(std::move(child));
  ASSERT_TRUE(AllReaped(reaper));
  EXPECT_TRUE(Reaped(pid));
}

TEST(Child, TryWaitReapsOnlyAnEndedChild) {
  Child child = StartOrDie({"sleep", "60"});
  const int pid = child.Pid();
  EXPECT_FALSE(child.TryWait().has_value());
  EXPECT_EQ(child.Pid(), pid);
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  std::optional<Exit> exit;
  for (auto until = std::chrono::steady_clock::now() + 20s; !exit && std::chrono::steady_clock::now() < until;) {
    exit = child.TryWait();
    if (!exit) std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(exit.has_value());
  EXPECT_EQ(exit->signal, SIGKILL);
  EXPECT_EQ(child.Pid(), -1);
  EXPECT_TRUE(Reaped(pid));
  EXPECT_EQ(child.TryWait()->exit_code, -1);  // Nothing left to wait for.
}

}  // namespace
}  // namespace base::process
