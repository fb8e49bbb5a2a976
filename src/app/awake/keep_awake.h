// Keeping computers awake: this one while its user controls a peer or a
// peer's user works here, the linked ones by telling them that this
// computer's user is active, and the display when the user asked to keep
// peers awake or a peer asks for it. Also wakes the display when a peer
// finds it asleep, at most once per interval however many peers ask.
//
// Owns: the user's keep-peers-awake switch and the time of the last display
// wake. Threads: Run on a task of its own (the keep-awake loop); every other
// member from any task. WakeFor runs on a link's reader and never waits: the
// system's wake runs on a task of the node's group. No lock of its own: it
// takes the Controller's lock, the link table's lock and the Config lock one
// after the other, never nested, and calls the desktop with none held (see
// docs/locks.md).
#pragma once

#include <atomic>
#include <cstdint>
#include <stop_token>
#include <string>

#include "app/link/link_table.h"
#include "app/settings/node_options.h"
#include "app/settings/node_settings.h"
#include "base/task.h"
#include "core/controller.h"
#include "desktop/operations.h"

namespace app::awake {

class KeepAwake {
 public:
  // What the component reads and tells; every reference outlives it.
  struct Parts {
    // The system's keep-awake and display operations, and its idle clock.
    desktop::AwakeKeeper& keeper;
    desktop::IdleClock& idle;
    const settings::Timing& timing;
    settings::NodeSettings& settings;  // where the user's switch is stored
    // Whom this computer's user controls, and when the user last moved.
    core::Controller& ctrl;
    // The peers' activity notices, and where this user's activity goes.
    link::LinkTable& links;
    // Whether other computers may control this one (the user's switch).
    const std::atomic<bool>& allow_remote;
    base::TaskGroup& tasks;  // the node's: the system's display wake
  };
  // `on`: the keep-peers-awake switch at the start of the run.
  KeepAwake(Parts p, bool on) : p_(p), on_(on) {}

  // Ticks every awake_tick until `ctx` fires.
  void Run(std::stop_token ctx);
  // One tick: keeps this computer awake while its user controls a peer (the
  // display too) or a peer's user was active lately (the system only),
  // tells every peer when this computer's user is active, and keeps the
  // display on while the switch is on.
  void Tick();

  // The user's keep-peers-awake switch: stored with the mark that the user
  // set it; turning it on keeps the display on at once.
  bool On() const { return on_.load(); }
  void Set(bool on);

  // A peer asks that this computer's display stays on.
  void KeepDisplayOn() { p_.keeper.KeepDisplayOn(); }
  // The peer shown as `shown` found this computer's display asleep: it is
  // woken, when the system can and remote control is allowed, at most once
  // per wake_every.
  void WakeFor(const std::string& shown);

 private:
  const Parts p_;
  std::atomic<bool> on_;
  std::atomic<int64_t> woke_at_{0};  // the last display wake a peer asked for (Unix ns)
};

}  // namespace app::awake
