// Powering the linked computers off together: the shared setting, what this
// computer tells its peers when its own system ends, and what it does when a
// peer says it is powering off.
//
// Owns: the flag of a peer's power-off being applied here. Threads: every
// member may be called from any task; ComputerEnding and PowerOff block for
// at most the flush time plus its settle. No lock of its own: it takes the
// Config lock and the link table's lock one after the other, never nested,
// and never holds one while it waits.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "app/link/link_table.h"
#include "app/settings/node_options.h"
#include "app/settings/node_settings.h"
#include "desktop/operations.h"

namespace app::power {

class PowerTogether {
 public:
  // Every reference outlives the component.
  // `power` is this computer's own power switch.
  PowerTogether(const settings::Options& o, desktop::PowerSwitch& power, settings::NodeSettings& settings,
                link::LinkTable& links)
      : o_(o), power_(power), settings_(settings), links_(links) {}

  // The shared setting: powering this computer off powers the linked ones
  // off too.
  bool ShutdownPeersOn() const;
  // The user's choice: stored as newer than any earlier choice, then told to
  // every peer.
  void SetShutdownPeers(bool on);
  // The system is ending. `power_off` answers whether it is powering off
  // (rather than restarting); it is asked only when the setting is on. When
  // it is, every linked computer is told to power off. Blocks for at most
  // about the flush time plus its settle.
  void ComputerEnding(const std::function<bool()>& power_off);
  // Tells every linked computer to power off and waits for the notices to
  // leave (at most off_flush, then off_settle once the queues are empty).
  // Nothing when this computer is powering off at a peer's request or the
  // setting is off.
  void PowerOff();
  // The peer shown as `shown` is powering off: so does this computer, once,
  // when the platform can. Blocks for the platform's call; runs on a task of
  // its own.
  void PeerPoweredOff(const std::string& shown);
  // This computer has been told by a peer to power off.
  bool PoweringOff() const { return remote_off_.load(); }

 private:
  const settings::Options& o_;
  desktop::PowerSwitch& power_;
  settings::NodeSettings& settings_;
  link::LinkTable& links_;
  std::atomic<bool> remote_off_{false};  // a peer's power-off is being applied
};

}  // namespace app::power
