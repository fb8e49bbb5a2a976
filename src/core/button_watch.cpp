#include "core/button_watch.h"

#include <utility>

namespace core {

bool ButtonWatch::Tick() {
  // The button's own state first: the other probes take locks, and the
  // button is up nearly always.
  if (!probes_.left_down() || probes_.held_on_purpose()) {
    unexplained_ = 0;
    return false;
  }
  if (++unexplained_ < kLooks) return false;
  unexplained_ = 0;
  probes_.release();
  return true;
}

void ButtonWatch::Run(std::stop_token stop) {
  // Deadlines from one start, so that slow probes do not stretch the
  // interval; after a stall (a suspended system) the looks start over a full
  // interval apart instead of catching up in a burst, which would count two
  // looks a moment apart as two seconds.
  base::TimePoint next = clock_.Now() + kEvery;
  while (clock_.SleepUntil(stop, next)) {
    Tick();
    next += kEvery;
    if (const base::TimePoint now = clock_.Now(); next <= now) next = now + kEvery;
  }
}

}  // namespace core
