// ThreadChecker: debug-build proof that state meant for one task is only
// touched from that task's thread.
//
// A checker starts detached. The owner attaches it from its own thread when it
// takes the state over (usually the first line of the task's loop) and checks
// it on every use:
//
//   base::ThreadChecker thread_;   // in the class, beside the state it guards
//   void Run() { thread_.Attach(); ... }
//   void OnEvent() { KP_DCHECK_ON_THREAD(thread_); ... }   // or thread_.Check();
//
// A detached checker accepts any thread, so the state may be set up on
// another thread before its task starts. Detach() hands the state over to
// the next thread that attaches. The checker itself is safe to use from any
// thread; it is a few bytes and costs one atomic load, in every build, so that
// debug and release objects have the same layout.
#pragma once

#include <atomic>
#include <source_location>
#include <thread>

#include "base/check.h"

namespace base {

class ThreadChecker {
 public:
  ThreadChecker() = default;
  ThreadChecker(const ThreadChecker&) = delete;
  ThreadChecker& operator=(const ThreadChecker&) = delete;

  // Binds the checker to the calling thread.
  void Attach() { owner_.store(std::this_thread::get_id(), std::memory_order_relaxed); }
  // Unbinds it; the next Attach() may come from any thread.
  void Detach() { owner_.store(std::thread::id(), std::memory_order_relaxed); }
  // Whether the calling thread may use the state: it is detached, or attached
  // to this thread.
  bool IsCurrent() const {
    const std::thread::id owner = owner_.load(std::memory_order_relaxed);
    return owner == std::thread::id() || owner == std::this_thread::get_id();
  }
  // Aborts in a debug build, naming the caller's place, when the calling
  // thread does not own the state; nothing in a release build.
  void Check(std::source_location where = std::source_location::current()) const {
#ifndef NDEBUG
    if (!IsCurrent()) detail::CheckFailed(where.file_name(), static_cast<int>(where.line()), "on the owning thread");
#else
    static_cast<void>(where);
#endif
  }
  // Whether some thread has attached the checker.
  bool Attached() const { return owner_.load(std::memory_order_relaxed) != std::thread::id(); }

 private:
  std::atomic<std::thread::id> owner_{};
};

}  // namespace base

// Aborts in a debug build when the calling thread does not own the state
// `checker` guards; nothing in a release build.
#define KP_DCHECK_ON_THREAD(checker) KP_DCHECK((checker).IsCurrent())
