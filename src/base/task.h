// Tasks: threads owned by a group that the run owns. Nothing is detached.
//
// A TaskGroup has its own stop source, linked to an optional parent token (the
// run's cancellation). Stop() asks every task to end; Join() waits for them.
// The destructor does both, so a group member can never outlive its owner.
// Finished tasks are reaped as new ones start, so short-lived workers (one per
// connection, timers) do not pile up.
#pragma once

#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "base/error.h"

namespace base {

class TaskGroup {
 public:
  TaskGroup() = default;
  explicit TaskGroup(std::stop_token parent);
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Starts fn on a thread of its own with the group's stop token. Fails when
  // the group is stopping or the thread cannot be started.
  [[nodiscard]] Result<void> Go(std::string name, std::function<void(std::stop_token)> fn);

  // Asks every task to end (idempotent; also fired by the parent token).
  void Stop();
  bool Stopping() const { return source_.stop_requested(); }
  std::stop_token Token() const { return source_.get_token(); }

  // Waits for every task started so far. Must not be called from one of them.
  void Join();

  // Tasks still running.
  size_t Running();

 private:
  struct Task {
    std::string name;
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void ReapLocked();

  std::stop_source source_;
  std::optional<std::stop_callback<std::function<void()>>> parent_cb_;
  std::mutex mu_;
  std::list<Task> tasks_;  // Guarded by mu_.
};

}  // namespace base
