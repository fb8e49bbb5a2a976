// Tasks: threads owned by a group that the run owns. Nothing is detached.
//
// A TaskGroup has its own stop source, linked to an optional parent token (the
// run's cancellation). Stop() asks every task to end; Join() waits for them.
// The destructor does both, so a group member can never outlive its owner.
// Finished tasks are reaped as new ones start, so short-lived workers (one per
// connection, timers) do not pile up.
//
// Every member may be called from any thread, including from the group's own
// tasks. A task never waits for itself:
//  - Join() from a task of the group waits for every other task, except
//    tasks that are themselves inside Join() (two tasks joining each other
//    would wait forever); the caller stays in the group, and a later Join()
//    from outside (or the destructor) waits for it.
//  - The destructor run by a task of the group (the task dropped the last
//    owner) joins every other task and then lets the calling thread run on
//    detached: it holds no reference to the group, and there is no one else
//    left who could join it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"

// On mingw the stop token's internal semaphore must be the system's: the
// library's own one can miss a wake-up and hang a stop callback's removal
// (see cmake/windows_deps.cmake).
#if defined(__MINGW32__) && !_GLIBCXX_USE_POSIX_SEMAPHORE
#error "build with _GLIBCXX_USE_POSIX_SEMAPHORE=1 on mingw"
#endif

namespace base {

class TaskGroup {
 public:
  TaskGroup() = default;
  explicit TaskGroup(std::stop_token parent);
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Starts fn on a thread of its own with the group's stop token. Fails when
  // the group is stopping or the thread cannot be started. Does not block
  // beyond reaping tasks that have already finished.
  [[nodiscard]] Result<void> Go(std::string name, std::function<void(std::stop_token)> fn);

  // Asks every task to end (idempotent; also fired by the parent token).
  void Stop();
  bool Stopping() const { return source_.stop_requested(); }
  std::stop_token Token() const { return source_.get_token(); }

  // Blocks until every task started so far, and every task they start
  // meanwhile, has ended; see the header comment for calls from a task.
  void Join();

  // Tasks still running.
  size_t Running();

 private:
  struct Task {
    std::string name;
    std::jthread thread;
    std::thread::id id;  // Kept apart: thread.get_id() races with a join.
    std::shared_ptr<std::atomic<bool>> done;
    bool joining = false;  // A joiner is waiting for it outside the lock.
  };
  // Joins every task but the caller's own; `skip_joiners` also leaves out
  // tasks that are themselves inside Join().
  void JoinOthers(bool skip_joiners);
  void ReapLocked();
  bool IsTaskLocked(std::thread::id id) const;

  std::stop_source source_;
  std::optional<std::stop_callback<std::function<void()>>> parent_cb_;
  std::mutex mu_;
  std::condition_variable joined_cv_;     // Signalled when a joined task leaves tasks_.
  std::list<Task> tasks_;                 // Guarded by mu_.
  std::vector<std::thread::id> joiners_;  // Guarded by mu_. Tasks inside Join().
};

}  // namespace base
