// A one-shot signal: fired once, stays fired. Every member may be called from
// any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>

namespace ei {

class Signal {
 public:
  // Idempotent.
  void Fire() {
    std::lock_guard lock(mu_);
    fired_ = true;
    cv_.notify_all();
  }

  bool Fired() const {
    std::lock_guard lock(mu_);
    return fired_;
  }

  // Waits until the signal fires, `stop` fires or the deadline passes. True
  // when the signal has fired.
  bool Wait(std::stop_token stop = {},
            std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt) const {
    std::unique_lock lock(mu_);
    auto fired = [&] { return fired_; };
    return deadline ? cv_.wait_until(lock, stop, *deadline, fired) : cv_.wait(lock, stop, fired);
  }

  // Waits at most `d`.
  bool WaitFor(std::chrono::steady_clock::duration d) const { return Wait({}, std::chrono::steady_clock::now() + d); }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable_any cv_;
  bool fired_ = false;  // Guarded by mu_.
};

}  // namespace ei
