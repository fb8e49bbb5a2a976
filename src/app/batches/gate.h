// A component as long as it lives, for callbacks that may come after it has
// gone (the platform's drag engine, a virtual file set still shown by the
// system), and the start of a task on the node's task group.
//
// Threads: any. The gate's lock is a leaf: a callback inside With must not
// wait for anything that takes long.
#pragma once

#include <functional>
#include <shared_mutex>
#include <stop_token>
#include <string>

#include "base/task.h"

namespace app::batches {

template <class T>
class Gate {
 public:
  explicit Gate(T* target) : target_(target) {}
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

  // Runs fn with the target and answers true, or answers false once the
  // gate is closed.
  template <class Fn>
  bool With(Fn&& fn) {
    std::shared_lock lock(mu_);
    if (target_ == nullptr) return false;
    fn(*target_);
    return true;
  }
  // The owner closes the gate before it goes; a caller inside With
  // finishes before Close returns.
  void Close() {
    std::unique_lock lock(mu_);
    target_ = nullptr;
  }

 private:
  std::shared_mutex mu_;
  T* target_;  // Guarded by mu_.
};

// Starts `fn` on `tasks`; a failed start is a debug line and false.
bool SpawnTask(base::TaskGroup& tasks, std::string name, std::function<void(std::stop_token)> fn);

}  // namespace app::batches
