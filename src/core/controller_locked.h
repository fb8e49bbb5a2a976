// Internal to the Controller's source files.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/controller.h"

namespace core {

// Holds mu_ for one public operation. Work that must not run under mu_ (a
// kill function that could not get a task of its own) is queued in
// after_unlock_ and run here once mu_ is released.
class Controller::Locked {
 public:
  explicit Locked(Controller& c) : c_(c), lock_(c.mu_) {}
  ~Locked() {
    if (c_.after_unlock_.empty()) return;
    std::vector<std::function<void()>> run;
    run.swap(c_.after_unlock_);
    lock_.unlock();
    for (auto& fn : run) fn();
  }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  Controller& c_;
  std::unique_lock<std::mutex> lock_;
};

// An event about a remote; the other fields are filled by the caller.
inline Event MakeEvent(EventKind kind, std::string name, std::string id = {}) {
  Event e;
  e.kind = kind;
  e.name = std::move(name);
  e.id = std::move(id);
  return e;
}

}  // namespace core
