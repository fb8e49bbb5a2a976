#include "base/task.h"

#include <atomic>
#include <cerrno>
#include <system_error>

namespace base {

TaskGroup::TaskGroup(std::stop_token parent) {
  parent_cb_.emplace(std::move(parent), std::function<void()>([this] { source_.request_stop(); }));
}

TaskGroup::~TaskGroup() {
  Stop();
  Join();
  parent_cb_.reset();
}

Result<void> TaskGroup::Go(std::string name, std::function<void(std::stop_token)> fn) {
  std::lock_guard lock(mu_);
  if (source_.stop_requested()) return Fail(Error("task group is stopping: " + name));
  ReapLocked();
  auto done = std::make_shared<std::atomic<bool>>(false);
  try {
    std::stop_token token = source_.get_token();
    std::jthread t([fn = std::move(fn), token, done]() mutable {
      fn(token);
      done->store(true, std::memory_order_release);
    });
    tasks_.push_back(Task{std::move(name), std::move(t), std::move(done)});
  } catch (const std::system_error& e) {
    return Fail(Error::FromSyscall("start task " + name, e.code().value() != 0 ? e.code().value() : EAGAIN));
  }
  return {};
}

void TaskGroup::Stop() { source_.request_stop(); }

void TaskGroup::Join() {
  for (;;) {
    std::list<Task> batch;
    {
      std::lock_guard lock(mu_);
      if (tasks_.empty()) return;
      batch.swap(tasks_);
    }
    for (Task& t : batch) {
      if (t.thread.joinable()) t.thread.join();
    }
  }
}

size_t TaskGroup::Running() {
  std::lock_guard lock(mu_);
  ReapLocked();
  return tasks_.size();
}

void TaskGroup::ReapLocked() {
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    if (it->done->load(std::memory_order_acquire)) {
      if (it->thread.joinable()) it->thread.join();
      it = tasks_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace base
