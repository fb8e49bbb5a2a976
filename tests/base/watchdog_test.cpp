#include "base/watchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stop_token>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/latch.h"

namespace base {
namespace {

using std::chrono::seconds;

// Counts the action's runs and opens a latch at the first.
struct Action {
  std::atomic<int> runs = 0;
  Latch ran{1};
  std::function<void()> Fn() {
    return [this] {
      ++runs;
      ran.CountDown();
    };
  }
};

TEST(Watchdog, FiresOnceWhenTheDeadlineComes) {
  FakeClock clock;
  Action action;
  auto dog = Watchdog::Start(clock.Now() + seconds(10), {}, action.Fn(), clock);
  ASSERT_TRUE(dog);
  clock.AwaitSleepers(1);
  clock.Advance(seconds(9));
  // Still asleep the moment Advance returns, so the action has not begun.
  EXPECT_EQ(clock.Sleepers(), 1);
  EXPECT_FALSE((*dog)->Fired());
  clock.Advance(seconds(1));
  action.ran.Wait();
  EXPECT_TRUE((*dog)->Fired());
  clock.Advance(seconds(100));
  dog->reset();
  EXPECT_EQ(action.runs, 1);
}

// A deadline already passed, on the real clock too, fires without a wait.
TEST(Watchdog, APassedDeadlineFiresAtOnce) {
  FakeClock fake;
  Clock* clocks[] = {&fake, &RealClock()};
  for (Clock* clock : clocks) {
    Action action;
    auto dog = Watchdog::Start(clock->Now() - seconds(1), {}, action.Fn(), *clock);
    ASSERT_TRUE(dog);
    action.ran.Wait();
    EXPECT_TRUE((*dog)->Fired());
    dog->reset();
    EXPECT_EQ(action.runs, 1);
  }
}

// The stop fires the action long before the deadline, whether it comes
// before the watch starts or while it sleeps.
TEST(Watchdog, FiresOnceWhenTheStopComes) {
  for (const bool before : {true, false}) {
    FakeClock clock;
    std::stop_source stop;
    Action action;
    if (before) stop.request_stop();
    auto dog = Watchdog::Start(TimePoint::max(), stop.get_token(), action.Fn(), clock);
    ASSERT_TRUE(dog);
    if (!before) {
      clock.AwaitSleepers(1);
      stop.request_stop();
    }
    action.ran.Wait();
    EXPECT_TRUE((*dog)->Fired()) << before;
    clock.Advance(seconds(1));
    dog->reset();
    EXPECT_EQ(action.runs, 1) << before;
  }
}

// A stop that races with the start of the watch is never lost: each of these
// watches has no deadline, so a lost wake-up would hang here.
TEST(Watchdog, AStopRacingTheStartIsNeverLost) {
  for (int i = 0; i < 100; ++i) {
    std::stop_source stop;
    Action action;
    std::jthread stopper([&] { stop.request_stop(); });
    auto dog = Watchdog::Start(TimePoint::max(), stop.get_token(), action.Fn());
    ASSERT_TRUE(dog);
    action.ran.Wait();
    stopper.join();
    dog->reset();
    ASSERT_EQ(action.runs, 1) << i;
  }
}

// Once the watchdog is gone, neither the deadline nor the stop runs the
// action, also when it is destroyed before its thread has begun to sleep.
TEST(Watchdog, NeverFiresAfterItIsDestroyed) {
  for (const bool asleep : {true, false}) {
    FakeClock clock;
    std::stop_source stop;
    Action action;
    for (int i = 0; i < (asleep ? 1 : 50); ++i) {
      auto dog = Watchdog::Start(clock.Now() + seconds(5), stop.get_token(), action.Fn(), clock);
      ASSERT_TRUE(dog);
      if (asleep) clock.AwaitSleepers(1);
      EXPECT_FALSE((*dog)->Fired());
    }
    EXPECT_EQ(clock.Sleepers(), 0);
    clock.Advance(seconds(10));
    stop.request_stop();
    EXPECT_EQ(action.runs, 0) << asleep;
  }
}

// Destroying the watchdog while its action runs waits for the action to
// return, so whatever the action uses may be freed right after.
TEST(Watchdog, DestructionWaitsForARunningAction) {
  FakeClock clock;
  std::stop_source stop;
  Latch started(1);
  Latch release(1);
  std::atomic<bool> finished = false;
  auto dog = Watchdog::Start(
      TimePoint::max(), stop.get_token(),
      [&] {
        started.CountDown();
        release.Wait();
        finished = true;
      },
      clock);
  ASSERT_TRUE(dog);
  stop.request_stop();
  started.Wait();
  std::atomic<bool> finished_before_destroyed = false;
  std::jthread destroyer([&] {
    dog->reset();
    finished_before_destroyed = finished.load();
  });
  release.CountDown();
  destroyer.join();
  EXPECT_TRUE(finished_before_destroyed);
}

// Several watchdogs on one token each fire once; one destroyed early does not
// keep the others from firing.
TEST(Watchdog, OneStopFiresEveryWatchStillRunning) {
  FakeClock clock;
  std::stop_source stop;
  std::vector<std::unique_ptr<Action>> actions;
  std::vector<std::unique_ptr<Watchdog>> dogs;
  for (int i = 0; i < 4; ++i) {
    actions.push_back(std::make_unique<Action>());
    auto dog = Watchdog::Start(TimePoint::max(), stop.get_token(), actions.back()->Fn(), clock);
    ASSERT_TRUE(dog);
    dogs.push_back(std::move(*dog));
  }
  clock.AwaitSleepers(4);
  dogs[1].reset();
  stop.request_stop();
  for (int i : {0, 2, 3}) actions[i]->ran.Wait();
  dogs.clear();
  EXPECT_EQ(actions[0]->runs, 1);
  EXPECT_EQ(actions[1]->runs, 0);
  EXPECT_EQ(actions[2]->runs, 1);
  EXPECT_EQ(actions[3]->runs, 1);
}

}  // namespace
}  // namespace base
