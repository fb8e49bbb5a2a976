// The key repeat of the Wayland capture: while the compositor hands us the
// keyboard, it sends one press and one release per key, so the repeated
// presses of a held key are made here, for the key pressed last.
//
// Ordering: a release stops the key's repeat before the release is
// delivered, and a repeat checks its stop signal under the delivery lock
// before it delivers, so no repeated press follows the release and a real
// press never runs at the same time as a repeat.
//
// Threads: Key and StopAll may be called from any thread and never wait for
// a repeat task (StopAll runs under the Controller lock); the repeat tasks
// belong to the repeater, whose destructor joins them. Lock order: the
// delivery lock, then the Controller lock, then the repeater's own lock,
// which is never held while delivering.
// The whole lock order of the node is in docs/locks.md.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <stop_token>

#include "base/clock.h"
#include "base/task.h"
#include "input/event.h"

namespace platform {

struct KeyRepeatTiming {
  base::Duration delay = std::chrono::milliseconds(500);
  base::Duration interval = std::chrono::milliseconds(33);
};

class KeyRepeat {
 public:
  // `send` delivers a repeated press of the key.
  KeyRepeat(std::function<void(const input::Key&)> send, base::Clock& clock, KeyRepeatTiming timing = {});
  ~KeyRepeat();
  KeyRepeat(const KeyRepeat&) = delete;
  KeyRepeat& operator=(const KeyRepeat&) = delete;

  // Runs `action` under the delivery lock.
  void Deliver(const std::function<void()>& action);
  // A press starts the key's repeat and stops any other; a release stops it.
  // Modifiers and lock keys never repeat.
  void Key(const input::Key& key, bool down);
  void StopAll();

  // Whether the key (a usage) never repeats.
  static bool NeverRepeats(std::uint32_t usage);

 private:
  void Run(input::Key key, std::stop_token own, std::stop_token group);

  std::function<void(const input::Key&)> send_;
  base::Clock& clock_;
  const KeyRepeatTiming timing_;
  std::mutex smu_;  // the delivery lock
  std::mutex mu_;
  std::map<std::uint32_t, std::stop_source> down_;  // Guarded by mu_.
  base::TaskGroup tasks_;                           // Declared last: ends first.
};

}  // namespace platform
