// A count-down latch on a mutex and a condition variable.
//
// Use it in place of std::latch and std::barrier: on mingw's libstdc++ 12
// those wait through the library's atomic-wait fallback, which can lose a
// wake-up (the notifier does not take the waiter's mutex), so a thread may
// sleep on a latch that has already opened. A condition variable used under
// its mutex has no such gap on any system.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace base {

class Latch {
 public:
  explicit Latch(std::ptrdiff_t count) : count_(count) {}
  Latch(const Latch&) = delete;
  Latch& operator=(const Latch&) = delete;

  void CountDown(std::ptrdiff_t n = 1) {
    std::lock_guard lock(mu_);
    count_ -= n;
    if (count_ <= 0) open_.notify_all();
  }

  void Wait() {
    std::unique_lock lock(mu_);
    open_.wait(lock, [this] { return count_ <= 0; });
  }

  void ArriveAndWait() {
    std::unique_lock lock(mu_);
    if (--count_ <= 0) {
      open_.notify_all();
      return;
    }
    open_.wait(lock, [this] { return count_ <= 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable open_;
  std::ptrdiff_t count_;  // Guarded by mu_.
};

}  // namespace base
