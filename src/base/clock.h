// Time, injectable. Intervals use the steady clock; wire and settings times
// are Unix nanoseconds from the wall clock. Components that wait take a Clock
// so tests can drive them with a FakeClock instead of sleeping.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>

namespace base {

using Duration = std::chrono::steady_clock::duration;
using TimePoint = std::chrono::steady_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint Now() = 0;
  // Wall-clock time as Unix nanoseconds.
  virtual int64_t UnixNano() = 0;
  // Sleeps for `d`; false when `stop` fired first.
  virtual bool Sleep(std::stop_token stop, Duration d) = 0;
};

// The process's real clock.
Clock& RealClock();

// The cancellable sleep every loop uses: false when cancelled.
bool SleepCtx(std::stop_token stop, Duration d);

// A clock that moves only when told. Sleepers wake when Advance passes their
// deadline or their stop token fires.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(int64_t unix_nano = 1'700'000'000'000'000'000) : unix_(unix_nano) {}

  TimePoint Now() override {
    std::lock_guard lock(mu_);
    return now_;
  }
  int64_t UnixNano() override {
    std::lock_guard lock(mu_);
    return unix_;
  }
  bool Sleep(std::stop_token stop, Duration d) override {
    std::unique_lock lock(mu_);
    ++sleepers_;
    TimePoint until = now_ + d;
    bool ok = cv_.wait(lock, stop, [&] { return now_ >= until; });
    --sleepers_;
    cv_.notify_all();
    return ok;
  }
  void Advance(Duration d) {
    {
      std::lock_guard lock(mu_);
      now_ += d;
      unix_ += std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
    }
    cv_.notify_all();
  }
  // Number of tasks sleeping on this clock right now.
  int Sleepers() {
    std::lock_guard lock(mu_);
    return sleepers_;
  }
  // Waits (really) until at least `n` tasks sleep on this clock.
  void AwaitSleepers(int n) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return sleepers_ >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  TimePoint now_{std::chrono::hours(1)};  // Guarded by mu_.
  int64_t unix_;                          // Guarded by mu_.
  int sleepers_ = 0;                      // Guarded by mu_.
};

}  // namespace base
