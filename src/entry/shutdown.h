// The end of a window-mode run, and of the Windows console run: one sequence
// that lets the node say goodbye, applies a staged update or starts the
// program named for a relaunch, closes the log and removes the one-time work
// folder.
//
// It may be started from several threads at once (the window layer's close
// callback, the entry after the window ends, the end of the browser wait,
// the Windows console's close handler).
// Exactly one caller runs it; a caller that comes while it runs waits until
// it has finished, so that nobody returns into an exit while the relaunch or
// the log is still being dealt with. A caller that comes later returns at
// once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "base/error.h"

namespace entry {

class ShutdownSequence {
 public:
  // The steps, in their order. Every one may be left empty.
  struct Steps {
    // Cancels the run; a second cancel does nothing.
    std::function<void()> cancel;
    // Waits until the node has said goodbye, at most `limit`.
    std::function<void(std::chrono::milliseconds limit)> await_node;
    // Starts a staged update; true when it did (the relaunch is then its).
    std::function<bool()> finish_update;
    // The program to start once this run has ended; empty: none.
    std::function<std::string()> relaunch_path;
    std::function<base::Result<void>(const std::string& program)> relaunch;
    std::function<void()> close_log;
    std::function<void()> clean_once;
  };

  // The longest wait for the node's farewell.
  static constexpr std::chrono::milliseconds kFarewellLimit{3000};

  explicit ShutdownSequence(Steps steps) : steps_(std::move(steps)) {}
  ShutdownSequence(const ShutdownSequence&) = delete;
  ShutdownSequence& operator=(const ShutdownSequence&) = delete;

  // Runs the sequence unless it has run; waits while another thread runs
  // it. A call from inside a step (on the running thread) returns at once.
  // True for the one call that ran it.
  bool Run();

  // The callers waiting for the running sequence (for tests).
  int Waiting();

 private:
  enum class Phase { kIdle, kRunning, kDone };
  void steps();

  const Steps steps_;
  std::mutex mu_;
  std::condition_variable done_;
  Phase phase_ = Phase::kIdle;  // Guarded by mu_.
  std::thread::id runner_;      // Guarded by mu_.
  int waiting_ = 0;             // Guarded by mu_.
};

}  // namespace entry
