#include "base/task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "base/clock.h"
#include "base/latch.h"

namespace base {
namespace {

// Blocks the calling task until its stop token fires.
void WaitForStop(std::stop_token stop) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  cv.wait(lock, stop, [] { return false; });
}

TEST(TaskGroup, StopReachesEveryTask) {
  std::atomic<int> ended = 0;
  TaskGroup group;
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(group.Go("waiter", [&](std::stop_token stop) {
      WaitForStop(stop);
      ++ended;
    }));
  }
  EXPECT_FALSE(group.Stopping());
  group.Stop();
  EXPECT_TRUE(group.Stopping());
  EXPECT_TRUE(group.Token().stop_requested());
  group.Join();
  EXPECT_EQ(ended, 8);
  EXPECT_EQ(group.Running(), 0u);
}

TEST(TaskGroup, ParentTokenCancelsTheGroup) {
  std::stop_source run;
  std::atomic<bool> ended = false;
  TaskGroup group(run.get_token());
  ASSERT_TRUE(group.Go("waiter", [&](std::stop_token stop) {
    WaitForStop(stop);
    ended = true;
  }));
  run.request_stop();
  EXPECT_TRUE(group.Stopping());
  group.Join();
  EXPECT_TRUE(ended);

  // A parent that has already stopped gives a group that is stopping.
  TaskGroup late(run.get_token());
  EXPECT_TRUE(late.Stopping());
  EXPECT_FALSE(late.Go("never", [](std::stop_token) { ADD_FAILURE() << "ran"; }));
}

TEST(TaskGroup, GoAfterStopFails) {
  TaskGroup group;
  group.Stop();
  const Result<void> r = group.Go("late", [](std::stop_token) { ADD_FAILURE() << "ran"; });
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().Text().find("late"), std::string::npos);
}

TEST(TaskGroup, FinishedTasksAreReaped) {
  TaskGroup group;
  std::promise<void> hold_promise;
  std::shared_future<void> hold = hold_promise.get_future().share();
  ASSERT_TRUE(group.Go("long", [hold](std::stop_token) { hold.wait(); }));
  for (int i = 0; i < 100; ++i) {
    std::promise<void> ran;
    auto fut = ran.get_future();
    ASSERT_TRUE(group.Go("short", [&ran](std::stop_token) { ran.set_value(); }));
    fut.wait();
    // The short task is on its way out; once gone, only the long one counts.
    while (group.Running() > 1) std::this_thread::yield();
  }
  EXPECT_EQ(group.Running(), 1u);
  hold_promise.set_value();
  group.Join();
  EXPECT_EQ(group.Running(), 0u);
}

TEST(TaskGroup, DestructorStopsAndJoins) {
  std::atomic<int> ended = 0;
  {
    TaskGroup group;
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(group.Go("waiter", [&](std::stop_token stop) {
        WaitForStop(stop);
        ++ended;
      }));
    }
  }
  EXPECT_EQ(ended, 3);
}

TEST(TaskGroup, JoinWaitsForTasksStartedMeanwhile) {
  TaskGroup group;
  Latch joining(1);
  std::atomic<bool> child_done = false;
  ASSERT_TRUE(group.Go("parent", [&](std::stop_token) {
    joining.Wait();
    // Started while (or just before) the owner joins: Join must wait for it.
    ASSERT_TRUE(group.Go("child", [&](std::stop_token) { child_done = true; }));
  }));
  joining.CountDown();
  group.Join();
  EXPECT_TRUE(child_done);
}

TEST(TaskGroup, TaskMayJoinItsOwnGroup) {
  std::atomic<bool> other_ended = false;
  std::atomic<bool> saw_other_ended = false;
  TaskGroup group;
  ASSERT_TRUE(group.Go("other", [&](std::stop_token stop) {
    WaitForStop(stop);
    other_ended = true;
  }));
  ASSERT_TRUE(group.Go("closer", [&](std::stop_token) {
    group.Stop();
    group.Join();  // Waits for "other", not for itself.
    saw_other_ended = other_ended.load();
  }));
  group.Join();
  EXPECT_TRUE(saw_other_ended);
}

TEST(TaskGroup, TwoTasksJoiningDoNotWaitForEachOther) {
  TaskGroup group;
  Latch both_in(2);
  std::atomic<int> returned = 0;
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(group.Go("closer", [&](std::stop_token) {
      both_in.ArriveAndWait();
      group.Stop();
      group.Join();
      ++returned;
    }));
  }
  group.Join();
  EXPECT_EQ(returned, 2);
}

TEST(TaskGroup, LastOwnerInsideATask) {
  auto group = std::make_shared<TaskGroup>();
  auto other_ended = std::make_shared<std::atomic<bool>>(false);
  auto destroyed = std::make_shared<std::promise<bool>>();
  auto fut = destroyed->get_future();
  ASSERT_TRUE(group->Go("other", [other_ended](std::stop_token stop) {
    WaitForStop(stop);
    *other_ended = true;
  }));
  auto release = std::make_shared<Latch>(1);
  ASSERT_TRUE(group->Go("owner", [owner = group, release, other_ended, destroyed](std::stop_token) mutable {
    release->Wait();
    owner.reset();  // The last owner: the group is destroyed on this thread.
    destroyed->set_value(other_ended->load());
  }));
  group.reset();
  release->CountDown();
  EXPECT_TRUE(fut.get());  // The destructor joined the other task first.
}

TEST(TaskGroup, TasksSeeTheGroupToken) {
  FakeClock clock;
  TaskGroup group;
  std::atomic<bool> cancelled = false;
  ASSERT_TRUE(
      group.Go("sleeper", [&](std::stop_token stop) { cancelled = !clock.Sleep(stop, std::chrono::hours(1)); }));
  clock.AwaitSleepers(1);
  group.Stop();
  group.Join();
  EXPECT_TRUE(cancelled);
}

}  // namespace
}  // namespace base
