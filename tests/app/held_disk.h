// A free-space answer for a node's DiskFree option that the test controls:
// it can hold the receiving file task, which asks it before staging a batch,
// until the test lets it go, as a slow disk would.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <utility>

namespace app::testing {

class HeldDisk {
 public:
  explicit HeldDisk(bool hold = false) : hold_(hold) {}

  // The node's question; blocks while the disk is held.
  std::pair<uint64_t, bool> Ask() {
    std::unique_lock lock(mu_);
    ++waiting_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return !hold_; });
    --waiting_;
    return {free_, true};
  }
  void Hold(bool on) {
    std::lock_guard lock(mu_);
    hold_ = on;
    cv_.notify_all();
  }
  void Release() { Hold(false); }
  // The free space the next answers give.
  void SetFree(uint64_t bytes) {
    std::lock_guard lock(mu_);
    free_ = bytes;
  }
  // Waits until a question is held, at most a generous while.
  bool WaitHeld(std::chrono::seconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return waiting_ > 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool hold_;                          // Guarded by mu_.
  int waiting_ = 0;                    // Guarded by mu_.
  uint64_t free_ = uint64_t{1} << 40;  // Guarded by mu_.
};

}  // namespace app::testing
