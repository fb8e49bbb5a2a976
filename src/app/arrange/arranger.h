// Moving monitors when the user rearranges them in the layout editor: this
// computer's through the platform, a linked computer's by asking it with a
// notice. A peer that was asked answers only when it fails; a change that
// worked reaches everyone through the monitor poller.
//
// Owns nothing that changes. Threads: every member may be called from any
// task; HandleAsk runs on a link's reader and never waits (the platform's
// move runs on a task of its own). No lock of its own: it takes the link
// table's lock and the Controller's lock one after the other, never nested.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "app/health/monitor_poller.h"
#include "app/link/link.h"
#include "app/link/link_table.h"
#include "base/error.h"
#include "base/task.h"
#include "core/controller.h"
#include "desktop/operations.h"
#include "geom/desktop.h"

namespace app::arrange {

class Arranger {
 public:
  // What the arranger reads and tells; every reference outlives it.
  struct Parts {
    // This computer's monitors and the system's way of moving them.
    desktop::MonitorSource& screens;
    desktop::MonitorArranger& mover;
    const std::string& id;  // this node's id
    link::LinkTable& links;
    core::Controller& ctrl;
    health::MonitorPoller& monitors;
    // Whether other computers may control this one (the user's switch).
    const std::atomic<bool>& allow_remote;
    base::TaskGroup& tasks;  // the node's: the platform's move for a peer
  };
  explicit Arranger(Parts p) : p_(p) {}

  // Moves the monitors of the linked computer `peer_id`, or of this one when
  // it is empty or this node's id. A peer is asked by a notice and answers
  // only on failure; errors here are translated texts for the user.
  [[nodiscard]] base::Result<void> ArrangeMonitors(const std::string& peer_id,
                                                   const std::vector<geom::MonitorMove>& moves);
  // The peer of `l` asks this computer to move its monitors.
  void HandleAsk(link::Link& l, const std::vector<geom::MonitorMove>& moves);

 private:
  base::Result<void> arrangeLocal(const std::vector<geom::MonitorMove>& moves);
  bool peerAccepts(const std::string& peer_id);

  const Parts p_;
};

}  // namespace app::arrange
