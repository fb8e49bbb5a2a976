#include "base/task.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <system_error>

#if defined(__linux__)
#include <pthread.h>
#endif

namespace base {

namespace {

// A thread's name on Linux holds 15 bytes.
std::string threadLabel(const std::string& name) { return name.substr(0, 15); }

}  // namespace

TaskGroup::TaskGroup(std::stop_token parent) {
  // Fires at once when the parent has already stopped.
  parent_cb_.emplace(std::move(parent), std::function<void()>([this] { source_.request_stop(); }));
}

TaskGroup::~TaskGroup() {
  Stop();
  JoinOthers(/*skip_joiners=*/false);
  // Only the calling task can be left: it cannot join itself.
  {
    std::lock_guard lock(mu_);
    for (Task& t : tasks_) {
      if (t.thread.joinable()) t.thread.detach();
    }
    tasks_.clear();
  }
  // Waits for a parent callback that is running right now.
  parent_cb_.reset();
}

Result<void> TaskGroup::Go(std::string name, std::function<void(std::stop_token)> fn) {
  std::lock_guard lock(mu_);
  if (source_.stop_requested()) return Fail(Error("task group is stopping: " + name));
  ReapLocked();
  bool added = false;
  try {
    // The list node exists before the thread does, so nothing can fail
    // between starting the thread and recording it.
    tasks_.emplace_back();
    added = true;
    Task& task = tasks_.back();
    task.name = std::move(name);
    task.done = std::make_shared<std::atomic<bool>>(false);
    task.thread = std::jthread(
        [fn = std::move(fn), token = source_.get_token(), done = task.done, label = threadLabel(task.name)]() mutable {
#if defined(__linux__)
          // Shown by top -H, perf and debuggers.
          pthread_setname_np(pthread_self(), label.c_str());
#endif
          {
            // Destroy what fn holds before reporting done: a reaper joins a
            // done task while holding the group's lock.
            auto body = std::move(fn);
            body(token);
          }
          done->store(true, std::memory_order_release);
        });
    task.id = task.thread.get_id();
  } catch (const std::exception& e) {
    // Only the thread start or an allocation can throw, both before the new
    // node holds a thread.
    std::string what = added ? tasks_.back().name : name;
    if (added) tasks_.pop_back();
    const auto* sys = dynamic_cast<const std::system_error*>(&e);
    const int err = sys != nullptr && sys->code().value() != 0 ? sys->code().value() : sys != nullptr ? EAGAIN : ENOMEM;
    return Fail(Error::FromSyscall("start task " + what, err));
  }
  return {};
}

void TaskGroup::Stop() { source_.request_stop(); }

void TaskGroup::Join() { JoinOthers(/*skip_joiners=*/true); }

bool TaskGroup::IsTaskLocked(std::thread::id id) const {
  return std::any_of(tasks_.begin(), tasks_.end(), [&](const Task& t) { return t.id == id; });
}

void TaskGroup::JoinOthers(bool skip_joiners) {
  const std::thread::id self = std::this_thread::get_id();
  std::unique_lock lock(mu_);
  const bool from_task = IsTaskLocked(self);
  if (from_task) joiners_.push_back(self);
  for (;;) {
    auto next = tasks_.end();
    bool others_busy = false;  // Tasks we must wait for that another joiner holds.
    for (auto it = tasks_.begin(); it != tasks_.end(); ++it) {
      if (it->id == self) continue;
      if (from_task && skip_joiners && std::find(joiners_.begin(), joiners_.end(), it->id) != joiners_.end()) {
        continue;
      }
      if (it->joining) {
        others_busy = true;
        continue;
      }
      next = it;
      break;
    }
    if (next == tasks_.end()) {
      if (!others_busy) break;
      joined_cv_.wait(lock);
      continue;
    }
    // Join outside the lock: the task may need it (to start another task, or
    // to join) before it can end. The node stays put; only we erase it.
    next->joining = true;
    lock.unlock();
    next->thread.join();
    lock.lock();
    tasks_.erase(next);
    joined_cv_.notify_all();
  }
  if (from_task) std::erase(joiners_, self);
}

size_t TaskGroup::Running() {
  std::lock_guard lock(mu_);
  ReapLocked();
  return static_cast<size_t>(std::count_if(tasks_.begin(), tasks_.end(),
                                           [](const Task& t) { return !t.done->load(std::memory_order_acquire); }));
}

void TaskGroup::ReapLocked() {
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    // A task marked joining belongs to a joiner that erases it itself.
    if (!it->joining && it->done->load(std::memory_order_acquire)) {
      // The thread has only its exit left, so this join is short.
      it->thread.join();
      it = tasks_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace base
