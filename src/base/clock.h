// Time, injectable. Intervals use the steady clock; wire and settings times
// are Unix nanoseconds from the wall clock. Components that wait take a Clock
// so tests can drive them with a FakeClock instead of sleeping.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>
#include <vector>

namespace base {

using Duration = std::chrono::steady_clock::duration;
using TimePoint = std::chrono::steady_clock::time_point;

// Every member may be called from any thread.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint Now() = 0;
  // Wall-clock time as Unix nanoseconds.
  virtual int64_t UnixNano() = 0;
  // Blocks for `d` (a zero or negative duration does not block). True when
  // the time passed; false when `stop` had fired by the time it returns.
  virtual bool Sleep(std::stop_token stop, Duration d) = 0;
  // Blocks until the clock reads `until` (no block when it already does).
  // Same result as Sleep. Unlike Sleep(until - Now()), time that passes
  // between reading the clock and starting to wait does not lengthen it.
  virtual bool SleepUntil(std::stop_token stop, TimePoint until) = 0;
};

// The process's real clock.
Clock& RealClock();

// The cancellable sleep every loop uses, on the real clock: blocks for `d` or
// until `stop` fires, whichever comes first. False when `stop` has fired (also
// when it had fired before the call, even for a zero duration), so a loop
// `while (SleepCtx(stop, d)) ...` never runs its body after cancellation.
bool SleepCtx(std::stop_token stop, Duration d);

// A clock that moves only when told. Sleepers wake when Advance reaches their
// deadline or their stop token fires.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(int64_t unix_nano = 1'700'000'000'000'000'000) : unix_(unix_nano) {}

  TimePoint Now() override;
  int64_t UnixNano() override;
  bool Sleep(std::stop_token stop, Duration d) override;
  bool SleepUntil(std::stop_token stop, TimePoint until) override;

  // Moves both times forward (a negative step is ignored). Sleepers whose
  // deadline is reached stop counting as sleepers before this returns, so a
  // following AwaitSleepers waits for them to sleep again.
  void Advance(Duration d);
  // Number of tasks sleeping on this clock right now. A sleeper whose stop
  // has fired no longer counts, also before its thread has run to leave.
  int Sleepers();
  // Blocks (really) until at least `n` tasks sleep on this clock.
  void AwaitSleepers(int n);

 private:
  struct Sleeper {
    TimePoint until;
    std::stop_token stop;
  };

  int sleepersLocked() const;

  bool sleepLocked(std::unique_lock<std::mutex>& lock, std::stop_token stop, TimePoint until);

  std::mutex mu_;
  std::condition_variable_any cv_;
  TimePoint now_{std::chrono::hours(1)};  // Guarded by mu_.
  int64_t unix_;                          // Guarded by mu_.
  std::vector<Sleeper*> sleepers_;        // Guarded by mu_. Not yet due.
};

}  // namespace base
