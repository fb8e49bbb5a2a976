// Latency samples and their summary, shared by the latency harnesses.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// Nanoseconds on the steady clock.
std::int64_t NowNs();

// Sleeps until the steady clock reaches `until_ns` (an absolute deadline, so
// late wake-ups do not add up over a run).
void WaitUntil(std::int64_t until_ns);

// How many events a pacer sends back to back per wake-up at `rate_hz`
// events a second: one up to 8 kHz, as input devices report; more beyond,
// since a sleeping pacer wakes at most some ten thousand times a second.
std::int64_t PerWake(std::int64_t rate_hz);

struct Summary {
  size_t n = 0;
  double p50_us = 0;
  double p99_us = 0;
  double max_us = 0;
  double mean_us = 0;
};

// Sorts a copy of the samples (nanoseconds) and summarises them.
Summary Summarize(std::vector<std::int64_t> samples_ns);

// One table row: "label  n  p50  p99  max", with the ratio of each figure to
// the baseline's and the added latency (figure minus baseline) when a
// baseline is given.
std::string Row(const std::string& label, const Summary& s, const Summary* baseline = nullptr);
std::string Header();

}  // namespace bench
