#include "base/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace base {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(FakeClock, AdvanceWakesSleepersAtTheirDeadline) {
  FakeClock clock(1'000);
  const TimePoint start = clock.Now();
  std::atomic<int> woke_a = 0, woke_b = 0;
  std::jthread a([&] { woke_a = clock.Sleep(std::stop_token(), seconds(1)) ? 1 : -1; });
  std::jthread b([&] { woke_b = clock.Sleep(std::stop_token(), seconds(3)) ? 1 : -1; });
  clock.AwaitSleepers(2);

  clock.Advance(milliseconds(999));
  EXPECT_EQ(clock.Sleepers(), 2);  // Not due yet.
  clock.Advance(milliseconds(1));
  EXPECT_EQ(clock.Sleepers(), 1);  // a is due the moment Advance returns.
  a.join();
  EXPECT_EQ(woke_a, 1);
  EXPECT_EQ(woke_b, 0);

  clock.Advance(seconds(5));
  b.join();
  EXPECT_EQ(woke_b, 1);
  EXPECT_EQ(clock.Now() - start, seconds(6));
  EXPECT_EQ(clock.UnixNano(), 1'000 + 6'000'000'000);
}

TEST(FakeClock, AwaitSleepersFollowsALoop) {
  FakeClock clock;
  std::atomic<int> ticks = 0;
  std::stop_source stop;
  std::jthread ticker([&] {
    while (clock.Sleep(stop.get_token(), seconds(1))) ++ticks;
  });
  for (int i = 0; i < 5; ++i) {
    clock.AwaitSleepers(1);
    clock.Advance(seconds(1));
  }
  clock.AwaitSleepers(1);  // Back asleep, so every tick has been counted.
  EXPECT_EQ(ticks, 5);
  stop.request_stop();
  ticker.join();
  EXPECT_EQ(ticks, 5);
  EXPECT_EQ(clock.Sleepers(), 0);
}

TEST(FakeClock, ZeroAndNegativeSleepsReturnAtOnce) {
  FakeClock clock;
  EXPECT_TRUE(clock.Sleep(std::stop_token(), Duration::zero()));
  EXPECT_TRUE(clock.Sleep(std::stop_token(), -seconds(1)));
  EXPECT_EQ(clock.Sleepers(), 0);
  std::stop_source stop;
  stop.request_stop();
  EXPECT_FALSE(clock.Sleep(stop.get_token(), Duration::zero()));
  EXPECT_FALSE(clock.Sleep(stop.get_token(), seconds(1)));
  const TimePoint before = clock.Now();
  clock.Advance(-seconds(1));  // Time does not run backwards.
  EXPECT_EQ(clock.Now(), before);
}

TEST(FakeClock, StopEndsASleep) {
  FakeClock clock;
  std::stop_source stop;
  std::atomic<int> result = 0;
  std::jthread sleeper([&] { result = clock.Sleep(stop.get_token(), Duration::max()) ? 1 : -1; });
  clock.AwaitSleepers(1);
  stop.request_stop();
  sleeper.join();
  EXPECT_EQ(result, -1);
  EXPECT_EQ(clock.Sleepers(), 0);
  clock.Advance(hours(1));  // No sleeper left to wake, and no overflow.
}

// A sleeper stops counting the moment its stop fires, before its thread has
// run to leave: a test that then waits for the next sleeper waits for a new
// one, never for one that is on its way out. Each round gives the woken
// thread a chance to be slow.
TEST(FakeClock, AStoppedSleeperNoLongerCounts) {
  FakeClock clock;
  for (int round = 0; round < 200; ++round) {
    std::stop_source stop;
    std::jthread sleeper([&] { (void)clock.Sleep(stop.get_token(), seconds(1)); });
    clock.AwaitSleepers(1);
    stop.request_stop();
    ASSERT_EQ(clock.Sleepers(), 0) << "round " << round;
  }
}

// A deadline read before the clock moved is still the deadline: a sleep that
// starts after the clock passed it returns at once, and one that starts
// before wakes when the clock reaches it, not a whole interval later.
TEST(FakeClock, SleepUntilHoldsTheDeadline) {
  FakeClock clock;
  const TimePoint deadline = clock.Now() + seconds(60);
  clock.Advance(seconds(60));
  EXPECT_TRUE(clock.SleepUntil(std::stop_token(), deadline));
  EXPECT_EQ(clock.Sleepers(), 0);

  std::atomic<int> woke = 0;
  std::jthread sleeper([&] { woke = clock.SleepUntil(std::stop_token(), deadline + seconds(10)) ? 1 : -1; });
  clock.AwaitSleepers(1);
  clock.Advance(seconds(10));
  sleeper.join();
  EXPECT_EQ(woke, 1);

  std::stop_source stop;
  stop.request_stop();
  EXPECT_FALSE(clock.SleepUntil(stop.get_token(), clock.Now() - seconds(1)));
}

TEST(RealClock, SleepUntilReturnsAtThePointInTime) {
  const TimePoint until = RealClock().Now() + milliseconds(2);
  EXPECT_TRUE(RealClock().SleepUntil(std::stop_token(), until));
  EXPECT_GE(RealClock().Now(), until);
  EXPECT_TRUE(RealClock().SleepUntil(std::stop_token(), until - hours(1)));
}

TEST(SleepCtx, ReturnsFalseWhenCancelled) {
  std::stop_source stop;
  std::atomic<int> result = 0;
  // Cancelled while sleeping: the sleep ends long before its hour.
  std::jthread sleeper([&] { result = SleepCtx(stop.get_token(), hours(1)) ? 1 : -1; });
  stop.request_stop();
  sleeper.join();
  EXPECT_EQ(result, -1);
  // Cancelled before: false even for no time at all.
  EXPECT_FALSE(SleepCtx(stop.get_token(), Duration::zero()));
  EXPECT_FALSE(SleepCtx(stop.get_token(), Duration::max()));
}

TEST(SleepCtx, SleepsWithoutCancellation) {
  EXPECT_TRUE(SleepCtx(std::stop_token(), Duration::zero()));
  EXPECT_TRUE(SleepCtx(std::stop_token(), -seconds(1)));
  const TimePoint before = std::chrono::steady_clock::now();
  EXPECT_TRUE(SleepCtx(std::stop_token(), milliseconds(2)));
  EXPECT_GE(std::chrono::steady_clock::now() - before, milliseconds(2));
}

TEST(SleepCtx, HugeDurationDoesNotOverflow) {
  std::stop_source stop;
  std::atomic<int> result = 0;
  std::jthread sleeper([&] { result = SleepCtx(stop.get_token(), Duration::max()) ? 1 : -1; });
  stop.request_stop();
  sleeper.join();
  EXPECT_EQ(result, -1);
}

TEST(RealClock, UnixNanoIsNow) {
  // After 2020-01-01: the wall clock, in nanoseconds.
  EXPECT_GT(RealClock().UnixNano(), int64_t{1'577'836'800} * 1'000'000'000);
  const TimePoint a = RealClock().Now();
  EXPECT_LE(a, RealClock().Now());
}

}  // namespace
}  // namespace base
