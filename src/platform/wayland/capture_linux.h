// The Wayland capture: pointer barriers on the screen edges that lead to
// linked computers, placed through the portal's InputCapture session; the
// compositor's activations turned into Handler::OnMouseMove at the edge, and
// the captured EI input turned into Handler calls with our own key repeat.
//
// The capture is an input::Capture made when the back end is bound, with
// the run's WaylandState: it writes the zones there and reads the
// injector's marks. Every task it starts ends before Run returns.
//
// Threads: Run's own thread (the session loop, checked in debug builds), the
// portal's routing task (signals), the EI reader (events), key-repeat tasks,
// short tasks for releasing, re-enabling and zone refreshes, and the
// Controller's callers of Grab, Release and Warp, which hold the Controller
// lock. Lock order: the key repeater's delivery lock, the Controller lock,
// the capture's lock; the capture's lock is never held while calling the
// Handler, the edge source, the portal or the key repeater, nor together
// with the zone lock.
// The whole lock order of the node is in docs/locks.md.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/clock.h"
#include "geom/desktop.h"
#include "geom/segment.h"
#include "input/capture.h"
#include "platform/linux/key_repeat_linux.h"
#include "platform/wayland/wayland_linux.h"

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

// The capture of the Wayland back end. Run is the portal capture: until
// `stop` fires (no error) or it cannot go on (a refusal carries
// kErrPortalDenied, a portal without InputCapture kErrWaylandUnavailable;
// sessions that fail otherwise are retried). A session that ends while the
// Controller has control, for whatever reason, first brings control home
// (Handler::ReturnHome) and releases the activation, as a Deactivated
// signal does. The pointer barriers are placed
// on the segments of the edge source. Grab and Release switch the capture on
// and off at the park point; Warp moves the pointer to the desktop point and
// ends a portal capture there. The portal reports the hotkey as any other
// key, so SetHotkey has nothing to grab.
std::shared_ptr<input::Capture> NewWaylandCapture(std::shared_ptr<WaylandState> state, WlCaptureOptions options = {});

// The edge segments fitted to the zones' desktop: a segment that lies on an
// outer edge of it is kept; one that does not (made from the desktop before
// the zones changed) is replaced by the desktop's outer edge pieces on its
// side, so that no barrier asked for lies off the zones. Unchanged when the
// desktop is empty.
std::vector<geom::Segment> WlFitSegments(const std::vector<geom::Segment>& segments, const geom::Desktop& desk);

// The barrier positions (x1, y1, x2, y2) of the segments, with the
// desktop-to-portal offset added; barrier ids count from 1 in this order.
std::vector<std::array<std::int32_t, 4>> WlBarrierPositions(const std::vector<geom::Segment>& segments, std::int32_t ox,
                                                            std::int32_t oy);

}  // namespace platform
