#include "stats.h"

#include <sys/prctl.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <numeric>
#include <thread>

namespace bench {

std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void WaitUntil(std::int64_t until_ns) {
  // Sleeps, never spins: a pacing thread that spins holds its CPU for a whole
  // scheduler slice (milliseconds) against every thread woken there, the X
  // server and the nodes included, which shows up as their stalls. The timer
  // slack is cut to the least so the sleep ends on time.
  thread_local bool precise = [] { return prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL) == 0; }();
  (void)precise;
  const timespec at{static_cast<time_t>(until_ns / 1'000'000'000), static_cast<long>(until_ns % 1'000'000'000)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
  }
}

std::int64_t PerWake(std::int64_t rate_hz) { return std::max<std::int64_t>(1, rate_hz / 8000); }

Summary Summarize(std::vector<std::int64_t> v) {
  Summary s;
  s.n = v.size();
  if (v.empty()) return s;
  std::sort(v.begin(), v.end());
  auto at = [&](double q) {
    size_t i = static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5);
    return static_cast<double>(v[std::min(i, v.size() - 1)]) / 1000.0;
  };
  s.p50_us = at(0.50);
  s.p99_us = at(0.99);
  s.max_us = static_cast<double>(v.back()) / 1000.0;
  s.mean_us = std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size()) / 1000.0;
  return s;
}

std::string Header() {
  char buf[256];
  std::snprintf(buf, sizeof buf, "%-40s %7s %9s %9s %9s   %s", "case", "n", "p50 µs", "p99 µs", "max µs",
                "added p50/p99/max µs (ratio p50)");
  return buf;
}

std::string Row(const std::string& label, const Summary& s, const Summary* b) {
  char buf[384];
  int n = std::snprintf(buf, sizeof buf, "%-40s %7zu %9.1f %9.1f %9.1f", label.c_str(), s.n, s.p50_us, s.p99_us,
                        s.max_us);
  if (b != nullptr && b->n > 0 && n > 0) {
    std::snprintf(buf + n, sizeof buf - static_cast<size_t>(n), "   %+.1f / %+.1f / %+.1f (x%.2f)", s.p50_us - b->p50_us,
                  s.p99_us - b->p99_us, s.max_us - b->max_us, b->p50_us > 0 ? s.p50_us / b->p50_us : 0.0);
  }
  return buf;
}

}  // namespace bench
