// The monitor poller: notices when this computer's monitors change or its
// display sleeps, gives the new list to the Controller and tells every peer.
//
// Threads: Run on a task of its own; Tick, Poke and DisplayOff from any task.
#pragma once

#include <atomic>
#include <stop_token>

#include "app/link/link_table.h"
#include "app/settings/node_options.h"
#include "base/queue.h"
#include "core/controller.h"
#include "desktop/operations.h"

namespace app::health {

class MonitorPoller {
 public:
  // The desktop lists the monitors and tells whether the display sleeps;
  // every reference outlives the poller.
  MonitorPoller(const settings::Options& o, desktop::MonitorSource& screens, desktop::AwakeKeeper& display,
                core::Controller& ctrl, link::LinkTable& links)
      : o_(o), screens_(screens), display_(display), ctrl_(ctrl), links_(links) {}

  // Polls until `ctx` fires; returns at once when the platform cannot list
  // its monitors.
  void Run(std::stop_token ctx);
  // One display check: a change of the display's sleep is told to the peers.
  void Tick();
  // A rearrangement was just applied: poll soon, once the system settled.
  void Poke() { poke_.TrySend(true); }
  // This computer's display sleeps.
  bool DisplayOff() const { return display_off_.load(); }

 private:
  const settings::Options& o_;
  desktop::MonitorSource& screens_;
  desktop::AwakeKeeper& display_;
  core::Controller& ctrl_;
  link::LinkTable& links_;
  std::atomic<bool> display_off_{false};
  base::Queue<bool> poke_{1};
};

}  // namespace app::health
