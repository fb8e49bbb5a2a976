#pragma once

// Waiting in tests for something another thread or process does. Every test
// and benchmark waits with these, so that one rule decides how long "long
// enough" is: a deadline grows with the machine's load, because a loaded run
// (ctest -j on two processors, sanitizers, other builds) is slow, not wrong.
//
// Used from the test's own thread; no shared state.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif
#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace testing_wait {

// The processors this process may run on: a run limited to a few of the
// machine's (taskset, a container's CPU set) shares those few with the
// machine's load.
inline long Processors() {
#if defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
#endif
#if defined(_WIN32)
  return 1;
#else
  return sysconf(_SC_NPROCESSORS_ONLN);
#endif
}

// How many times slower than a quiet machine this one runs now: the load
// average over the last minute per processor this process may use, at least
// 1 and at most 8. KP_TEST_TIME_SCALE, when set to a number, is used instead.
inline double LoadFactor() {
  if (const char* env = std::getenv("KP_TEST_TIME_SCALE")) {
    char* end = nullptr;
    const double v = std::strtod(env, &end);
    if (end != env && v > 0) return v;
  }
#if defined(_WIN32)
  return 1;
#else
  double load[1] = {0};
  const long cpus = Processors();
  if (getloadavg(load, 1) != 1 || cpus <= 0) return 1;
  return std::clamp(load[0] / static_cast<double>(cpus), 1.0, 8.0);
#endif
}

// `d` stretched by the load factor: a test's own deadline for something
// that must happen.
template <class Rep, class Period>
std::chrono::milliseconds Scaled(std::chrono::duration<Rep, Period> d) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d);
  return std::chrono::milliseconds(static_cast<long long>(static_cast<double>(ms.count()) * LoadFactor()));
}

// Waits in short steps until `pred` holds or `limit` (stretched by the load)
// passes; returns whether it held. Only for what must happen: to show that
// something did not happen, make a round trip through the same queue, or
// move a fake clock, instead of waiting.
inline bool Eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto until = std::chrono::steady_clock::now() + Scaled(limit);
  while (std::chrono::steady_clock::now() < until) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pred();
}

}  // namespace testing_wait
