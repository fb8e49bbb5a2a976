// What a link times: the intervals it keeps, and the round trips of its
// pings.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "base/clock.h"

namespace app::link {

// The intervals a link keeps.
struct LinkTiming {
  base::Duration ping_every{};     // ping interval and stale-check tick
  base::Duration stale_after{};    // no frame for this long: control and held keys are given back
  base::Duration read_deadline{};  // no frame for this long: the link ends
  base::Duration fetch_timeout = std::chrono::seconds(15);  // a fetch whose batch has not begun by then fails
  base::Clock* clock = nullptr;                             // the fetches' and drags' clock; null: the real one
};

// The round trips of a link's pings: the latest and the least. Written by
// the reader task, read from any task.
class RoundTrip {
 public:
  // Notes one round trip in nanoseconds; false (and nothing noted) for a
  // negative one, which a pong from the future would give.
  bool Note(int64_t rtt);
  int64_t Last() const { return last_.load(); }
  int64_t Min() const { return min_.load(); }
  // The round trip the link's quality is judged by, given once: the least
  // of the first kJudgedAfter ones, as soon as that many are noted. The
  // very first one is not enough: it waits on the peer's own link start
  // (its notices, its summary, its first writes), so a link on a quiet LAN
  // would be called slow. Zero before then and after it was given.
  int64_t TakeSettled();
  static constexpr int kJudgedAfter = 3;

 private:
  int noted_ = 0;  // The reader task only (it alone calls TakeSettled).
  std::atomic<int64_t> last_{0};
  std::atomic<int64_t> min_{0};
};

}  // namespace app::link
