// A watchdog for one exchange: runs an action once, when a deadline passes or
// a stop token fires, whichever comes first, unless the watchdog is destroyed
// before either. HTTP clients bound each read and write, not a whole
// exchange, and give no way to wait on a stop token; the action is what ends
// the exchange (stopping the client, shutting its socket down).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <stop_token>
#include <thread>

#include "base/clock.h"
#include "base/error.h"

namespace base {

class Watchdog {
 public:
  // Starts watching on a thread of its own. `action` runs on that thread, at
  // most once, when `clock` reads `until` or when `stop` fires (at once when
  // it already has). Fails only when the thread cannot be started. `clock`
  // must outlive the watchdog.
  [[nodiscard]] static Result<std::unique_ptr<Watchdog>> Start(TimePoint until, std::stop_token stop,
                                                               std::function<void()> action,
                                                               Clock& clock = RealClock());

  // Ends the watch and joins the thread. When the action has already begun,
  // waits for it to return; it never begins after this returns.
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // True once the action has begun. Set before the action runs, so code that
  // races with the action can ask whether it must do the action's work itself.
  bool Fired() const { return fired_.load(); }

 private:
  Watchdog() = default;
  void run(TimePoint until, Clock& clock);

  std::function<void()> action_;
  std::atomic<bool> fired_ = false;
  std::atomic<bool> closing_ = false;  // The destructor has begun.
  // Fired by the watched token or by the destructor; the thread sleeps on it.
  std::stop_source wake_;
  std::unique_ptr<std::stop_callback<std::function<void()>>> on_stop_;
  std::thread thread_;
};

}  // namespace base
