// An Injector that records every call, for tests of anything that injects.
// Thread-safe: links inject from their own tasks, so every access takes a lock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "input/event.h"
#include "input/injector.h"

namespace fakes {

class RecordingInjector : public input::Injector {
 public:
  enum class Kind { MoveTo, Button, Wheel, Key, ForgetButton };

  struct Call {
    Kind kind = Kind::MoveTo;
    std::int32_t x = 0;  // MoveTo: x; Wheel: dx
    std::int32_t y = 0;  // MoveTo: y; Wheel: dy
    input::Button button = input::Button::None;
    input::Key key{};
    bool down = false;

    bool operator==(const Call&) const = default;

    // One line per call, stable for comparisons in tests:
    //   "move 10,20"  "button 1 down"  "wheel 0,120"
    //   "key 0x070004/0x41/0x001e up"  (usage/vk/scan)  "forget 1"
    std::string Line() const {
      char buf[64];
      switch (kind) {
        case Kind::MoveTo:
          std::snprintf(buf, sizeof buf, "move %d,%d", static_cast<int>(x), static_cast<int>(y));
          break;
        case Kind::Button:
          std::snprintf(buf, sizeof buf, "button %u %s", static_cast<unsigned>(button), down ? "down" : "up");
          break;
        case Kind::Wheel:
          std::snprintf(buf, sizeof buf, "wheel %d,%d", static_cast<int>(x), static_cast<int>(y));
          break;
        case Kind::Key:
          std::snprintf(buf, sizeof buf, "key 0x%06x/0x%02x/0x%04x %s", static_cast<unsigned>(key.usage),
                        static_cast<unsigned>(key.win_vk), static_cast<unsigned>(key.win_scan), down ? "down" : "up");
          break;
        case Kind::ForgetButton:
          std::snprintf(buf, sizeof buf, "forget %u", static_cast<unsigned>(button));
          break;
      }
      return buf;
    }
  };

  // input::Injector
  void MoveTo(std::int32_t x, std::int32_t y) override { Record({.kind = Kind::MoveTo, .x = x, .y = y}); }
  void Button(input::Button button, bool down) override {
    Record({.kind = Kind::Button, .button = button, .down = down});
  }
  void Wheel(std::int32_t dx, std::int32_t dy) override { Record({.kind = Kind::Wheel, .x = dx, .y = dy}); }
  void Key(const input::Key& key, bool down) override { Record({.kind = Kind::Key, .key = key, .down = down}); }
  void ForgetButton(input::Button button) override { Record({.kind = Kind::ForgetButton, .button = button}); }

  std::vector<Call> Calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    for (const Call& call : Calls()) lines.push_back(call.Line());
    return lines;
  }
  std::size_t Count() const {
    std::lock_guard lock(mu_);
    return calls_.size();
  }
  void Clear() {
    std::lock_guard lock(mu_);
    calls_.clear();
  }
  // Waits until at least n calls were recorded; false when the timeout passed
  // first. For tests whose injections happen on another thread.
  bool WaitForCount(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, timeout, [&] { return calls_.size() >= n; });
  }

 private:
  void Record(const Call& call) {
    {
      std::lock_guard lock(mu_);
      calls_.push_back(call);
    }
    changed_.notify_all();
  }

  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  std::vector<Call> calls_;  // Guarded by mu_.
};

}  // namespace fakes
