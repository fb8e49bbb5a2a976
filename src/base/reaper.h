// Reaper: waits for the programs this process starts but does not wait for
// itself (a browser, a URL opener, a relaunched copy of this program), so
// that none of them lingers as a zombie once it has ended.
//
// One thread waits for every adopted child at once, and watches that follow
// a started program for a while (an opener's output) run as tasks beside it.
// Both belong to the reaper's task group, which Stop() stops and joins:
// nothing is detached. Stopping never waits for a child; children that still
// run are left to the system, which reaps them once this process has ended.
// That is what lets a browser outlive the run without holding up the exit.
//
// Reaper::Process() is the one the program uses. It is stopped when the
// process exits (an atexit handler joins its thread), and its memory is never
// freed, so a thread that still runs at exit may call Adopt or Go safely: the
// child is then left to the system, and Go fails.
//
// Threads: every member may be called from any thread, including a task of
// the reaper. Lock order: the reaper's mu_, then its task group's lock.
//
// POSIX systems (reaper_unix.cpp): a Windows program that ends leaves no
// zombie behind.
// The whole lock order of the node is in docs/locks.md.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/fd.h"
#include "base/process.h"
#include "base/task.h"

namespace base::process {

class Reaper {
 public:
  Reaper();
  // Stops and joins, as Stop() does.
  ~Reaper();
  Reaper(const Reaper&) = delete;
  Reaper& operator=(const Reaper&) = delete;

  // The process's own reaper, stopped at exit.
  static Reaper& Process();

  // Takes `child` over and reaps it as soon as it has ended. Never blocks;
  // the first call starts the waiting thread. When that thread cannot start
  // the child waits for the next call that can start it; after Stop() it is
  // left to the system.
  void Adopt(Child child);

  // Runs `fn` as a task of the reaper: work that follows a started program
  // and must not hold up the exit. `fn` must return soon after its stop token
  // is requested. Fails after Stop() or when no thread can be started.
  [[nodiscard]] Result<void> Go(std::string name, std::function<void(std::stop_token)> fn);

  // Ends the waiting thread and every task of Go, and joins them. Children
  // that have not ended are not waited for. Idempotent.
  void Stop();

  // Children adopted and not yet reaped.
  size_t Waiting();

 private:
  void wake();
  void run(std::stop_token stop);

  std::mutex mu_;
  std::vector<Child> adopted_;  // Guarded by mu_. Not yet taken by the thread.
  size_t watched_ = 0;          // Guarded by mu_. Taken by the thread, not yet reaped.
  bool started_ = false;        // Guarded by mu_. The waiting thread runs.
  bool stopped_ = false;        // Guarded by mu_.
  // Written to wake the waiting thread: a new child, or the stop. Made once
  // by the constructor; invalid when no pipe could be made, in which case
  // the thread looks around at short intervals instead.
  Fd wake_read_;
  Fd wake_write_;
  TaskGroup tasks_;
};

}  // namespace base::process
