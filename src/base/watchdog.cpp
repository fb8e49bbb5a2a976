#include "base/watchdog.h"

#include <system_error>
#include <utility>

#include "base/format.h"

namespace base {

Result<std::unique_ptr<Watchdog>> Watchdog::Start(TimePoint until, std::stop_token stop, std::function<void()> action,
                                                  Clock& clock) {
  std::unique_ptr<Watchdog> dog(new Watchdog());
  dog->action_ = std::move(action);
  // The watched token only forwards to our own source: the sleep then has a
  // single token to wait on, and the clock's sleep registers its wake-up
  // before it checks the token, so a stop that comes at any moment (also
  // before the thread runs) ends the sleep.
  dog->on_stop_ = std::make_unique<std::stop_callback<std::function<void()>>>(
      std::move(stop), std::function<void()>([w = dog.get()] { w->wake_.request_stop(); }));
  try {
    dog->thread_ = std::thread([w = dog.get(), until, &clock] { w->run(until, clock); });
  } catch (const std::system_error& e) {
    return Fail(Errorf("watchdog: %v", e.what()));
  }
  return dog;
}

Watchdog::~Watchdog() {
  closing_ = true;
  // The callback goes first: once it is gone the watched token can no longer
  // reach this object.
  on_stop_.reset();
  wake_.request_stop();
  if (thread_.joinable()) thread_.join();
}

void Watchdog::run(TimePoint until, Clock& clock) {
  clock.SleepUntil(wake_.get_token(), until);
  // Woken by the destructor: the exchange is over and nothing is to be done.
  // The flag is set before the wake-up, so it is seen here.
  if (closing_) return;
  fired_ = true;
  action_();
}

}  // namespace base
