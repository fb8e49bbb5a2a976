// The Wayland capture: pointer barriers on the screen edges that lead to
// linked computers, placed through the portal's InputCapture session; the
// compositor's activations turned into Handler::OnMouseMove at the edge, and
// the captured EI input turned into Handler calls with our own key repeat.
//
// The state is one per process (WaylandCapture and WaylandWarp have no
// object to go with). Threads: the run's own task, the portal's routing task
// (signals), the EI reader (events), key-repeat tasks, short tasks for
// Release, re-enabling and zone refreshes, and the Controller's callers of
// WaylandCapture and WaylandWarp, which hold the Controller lock. Lock
// order: the key repeater's delivery lock, the Controller lock, the capture
// state's lock; the state's lock is never held while calling the Handler, the
// edge source, the portal or the key repeater, nor together with the zone
// lock.
#pragma once

#include <array>
#include <cstdint>
#include <stop_token>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "ei/ei_event.h"
#include "geom/segment.h"
#include "input/handler.h"
#include "platform/edge_source.h"
#include "platform/key_repeat_linux.h"

namespace platform {

struct WlCaptureOptions {
  base::Clock* clock = nullptr;  // null: the real clock
  base::Duration retry = std::chrono::seconds(3);
  base::Duration tick = std::chrono::milliseconds(500);
  // Capture off waits this long for a warp that names where the pointer
  // reappears before it releases without one.
  base::Duration release_delay = std::chrono::milliseconds(60);
  // An activation this soon after our own injection is its echo.
  base::Duration echo = std::chrono::milliseconds(700);
  // Re-enabling after the compositor disabled the capture waits this long,
  // doubled for each Disabled that follows soon after, up to the most.
  base::Duration reenable_first = std::chrono::milliseconds(250);
  base::Duration reenable_most = std::chrono::seconds(30);
  KeyRepeatTiming repeat;
};

// WaylandRun with its timings given.
[[nodiscard]] base::Result<void> WlRun(input::Handler& handler, const EdgeSource& edges, std::stop_token stop,
                                       WlCaptureOptions options);

// The barrier positions (x1, y1, x2, y2) of the segments, with the
// desktop-to-portal offset added; barrier ids count from 1 in this order.
std::vector<std::array<std::int32_t, 4>> WlBarrierPositions(const std::vector<geom::Segment>& segments, std::int32_t ox,
                                                            std::int32_t oy);

// Handles one event of the capture's EI connection (the EI reader calls it).
void WlEvent(const ei::Event& ev);

}  // namespace platform
