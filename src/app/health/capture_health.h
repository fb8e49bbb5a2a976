// Keeps the local input capture running for the node: the hook runner, the
// watchdog, and the wait for the input-capture permission.
//
// Threads: Run, Watch and WatchTrust each run on a task of their own until
// their stop token fires; the other members may be called from any task.
// The status lock is a leaf.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <stop_token>
#include <string>

#include "app/link/link_table.h"
#include "app/settings/node_options.h"
#include "base/queue.h"
#include "core/controller.h"
#include "desktop/operations.h"

namespace app::health {

class CaptureHealth {
 public:
  // `allow_remote` is the user's switch for being controlled; `last_inject`
  // the time of the last injected event; the desktop reads the pointer and
  // the input permission. Every reference must outlive this object.
  CaptureHealth(const settings::Options& o, desktop::PointerSource& pointer, desktop::InputPermission& permission,
                core::Controller& ctrl, link::LinkTable& links, const std::atomic<bool>& allow_remote,
                const std::atomic<int64_t>& last_inject)
      : o_(o),
        pointer_(pointer),
        permission_(permission),
        ctrl_(ctrl),
        links_(links),
        allow_remote_(allow_remote),
        last_inject_(last_inject) {}

  // The hook runner; returns at once when the platform has no capture.
  void Run(std::stop_token ctx);
  // The watchdog; returns at once without a pointer position to watch.
  void Watch(std::stop_token ctx);
  // Waits for the input-capture permission, then tells the peers and
  // restarts the capture; returns at once when there is nothing to wait for.
  void WatchTrust(std::stop_token ctx);

  // Asks the hook runner to start the capture again.
  void Restart() { restart_.TrySend(true); }
  // The text of the last capture failure, empty while the capture runs.
  std::string LastError() const;
  // Restarts the watchdog asked for in this run.
  int64_t Restarts() const { return stalled_.load(); }
  void NoteRestarts(int64_t n) { stalled_.store(n); }

 private:
  const settings::Options& o_;
  desktop::PointerSource& pointer_;
  desktop::InputPermission& permission_;
  core::Controller& ctrl_;
  link::LinkTable& links_;
  const std::atomic<bool>& allow_remote_;
  const std::atomic<int64_t>& last_inject_;
  base::Queue<bool> restart_{1};
  std::atomic<int64_t> stalled_{0};
  mutable std::mutex mu_;  // a leaf
  std::string error_;      // Guarded by mu_.
};

}  // namespace app::health
