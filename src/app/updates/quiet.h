// Whether the computers are quiet enough for a hotfix to take the program
// away for a moment: the updater asks it before it applies one.
//
// Threads: any task. It takes the Controller's lock, then the link table's,
// then the transfer rows', one after the other, never two at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "app/files/transfers.h"
#include "app/link/link_table.h"
#include "app/settings/node_options.h"
#include "base/clock.h"
#include "core/controller.h"

namespace app::updates {

// What the quiet check reads; every reference outlives the check.
struct QuietSources {
  core::Controller& ctrl;
  link::LinkTable& links;
  const files::Transfers& transfers;
  // The time of the last injected event (Unix nanoseconds, 0: none).
  const std::atomic<int64_t>& last_inject;
  // The platform's idle time; may be empty.
  std::function<std::pair<base::Duration, bool>()> idle_time;
};

// No control of a peer, no local, injected or peer input for `idle`, and
// no transfers.
bool QuietFor(const QuietSources& s, base::Duration idle);

}  // namespace app::updates
