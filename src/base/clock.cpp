#include "base/clock.h"

namespace base {
namespace {

class SystemClock final : public Clock {
 public:
  TimePoint Now() override { return std::chrono::steady_clock::now(); }
  int64_t UnixNano() override {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
  bool Sleep(std::stop_token stop, Duration d) override { return SleepCtx(stop, d); }
};

}  // namespace

Clock& RealClock() {
  static SystemClock clock;
  return clock;
}

bool SleepCtx(std::stop_token stop, Duration d) {
  if (stop.stop_requested()) return false;
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  // Nothing notifies cv: the wait ends at the time-out or when stop fires.
  cv.wait_for(lock, stop, d, [] { return false; });
  return !stop.stop_requested();
}

}  // namespace base
