#include "base/clock.h"

#include <algorithm>
#include <cstdint>

namespace base {
namespace {

// now + d without overflow: a sleep "forever" ends at the end of time.
TimePoint Deadline(TimePoint now, Duration d) {
  if (d > TimePoint::max() - now) return TimePoint::max();
  return now + d;
}

// Blocks on the steady clock until `until` or until `stop` fires.
bool sleepUntil(std::stop_token stop, TimePoint until) {
  if (stop.stop_requested()) return false;
  if (std::chrono::steady_clock::now() >= until) return true;
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  // Nothing notifies cv: the wait ends at the deadline or when stop fires.
  // Waiting until an absolute time keeps spurious wake-ups from stretching
  // the sleep.
  cv.wait_until(lock, stop, until, [] { return false; });
  return !stop.stop_requested();
}

class SystemClock final : public Clock {
 public:
  TimePoint Now() override { return std::chrono::steady_clock::now(); }
  int64_t UnixNano() override {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
  bool Sleep(std::stop_token stop, Duration d) override { return SleepCtx(stop, d); }
  bool SleepUntil(std::stop_token stop, TimePoint until) override { return sleepUntil(stop, until); }
};

}  // namespace

Clock& RealClock() {
  static SystemClock clock;
  return clock;
}

bool SleepCtx(std::stop_token stop, Duration d) {
  if (stop.stop_requested()) return false;
  if (d <= Duration::zero()) return true;
  return sleepUntil(stop, Deadline(std::chrono::steady_clock::now(), d));
}

TimePoint FakeClock::Now() {
  std::lock_guard lock(mu_);
  return now_;
}

int64_t FakeClock::UnixNano() {
  std::lock_guard lock(mu_);
  return unix_;
}

bool FakeClock::Sleep(std::stop_token stop, Duration d) {
  if (stop.stop_requested()) return false;
  if (d <= Duration::zero()) return true;
  std::unique_lock lock(mu_);
  return sleepLocked(lock, stop, Deadline(now_, d));
}

bool FakeClock::SleepUntil(std::stop_token stop, TimePoint until) {
  if (stop.stop_requested()) return false;
  std::unique_lock lock(mu_);
  if (now_ >= until) return true;
  return sleepLocked(lock, stop, until);
}

bool FakeClock::sleepLocked(std::unique_lock<std::mutex>& lock, std::stop_token stop, TimePoint until) {
  Sleeper self{until, stop};
  sleepers_.push_back(&self);
  cv_.notify_all();  // AwaitSleepers waits for this.
  cv_.wait(lock, stop, [&] { return now_ >= self.until; });
  // Advance removes a sleeper that is due; one woken by stop removes itself.
  std::erase(sleepers_, &self);
  return !stop.stop_requested();
}

void FakeClock::Advance(Duration d) {
  if (d <= Duration::zero()) return;
  std::lock_guard lock(mu_);
  now_ = Deadline(now_, d);
  const int64_t step = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  unix_ = unix_ > INT64_MAX - step ? INT64_MAX : unix_ + step;
  std::erase_if(sleepers_, [&](const Sleeper* s) { return s->until <= now_; });
  cv_.notify_all();
}

// A stop wakes its sleeper, which leaves the list only once its thread runs
// again; from the moment of the stop it is no longer asleep. Stops only
// lower the count, so AwaitSleepers needs no wake-up for them.
int FakeClock::sleepersLocked() const {
  return static_cast<int>(
      std::count_if(sleepers_.begin(), sleepers_.end(), [](const Sleeper* s) { return !s->stop.stop_requested(); }));
}

int FakeClock::Sleepers() {
  std::lock_guard lock(mu_);
  return sleepersLocked();
}

void FakeClock::AwaitSleepers(int n) {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return sleepersLocked() >= n; });
}

}  // namespace base
