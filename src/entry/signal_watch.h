// Interrupt, terminate and hang-up signals. They are blocked in every thread from the
// first instruction of the program on (BlockSignals, before any thread
// starts, so every later thread inherits the mask) and waited for by one
// task of the watch.
//
// Until Arm, a signal ends the program as it would end any program that has
// not started its work yet. From Arm on, a signal cancels the run instead,
// so the node can say goodbye to its peers and the entry can clean up.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

#include "base/error.h"
#include "base/fd.h"
#include "base/task.h"

namespace entry {

// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread and ignores SIGPIPE. Call
// first thing in main, before any thread starts.
void BlockSignals();
// Undoes BlockSignals for the calling thread (when no watch could start).
void UnblockSignals();

class SignalWatch {
 public:
  SignalWatch() = default;
  ~SignalWatch();
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;

  // Starts the watching task. Needs BlockSignals first.
  [[nodiscard]] base::Result<void> Start();
  // From now on a signal fires `run`.
  void Arm(std::stop_source run);
  // Ends the watching task and waits for it; idempotent.
  void Stop();

 private:
  void watch(std::stop_token stop);

  std::mutex mu_;
  std::optional<std::stop_source> run_;  // Guarded by mu_.
  base::Fd signal_fd_;
  base::Fd wake_fd_;
  base::TaskGroup tasks_;
};

}  // namespace entry
