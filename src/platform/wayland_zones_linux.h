// The monitor layout of a Wayland session, learnt from the InputCapture
// portal's zones (one per monitor, in the compositor's logical coordinates),
// and the user's idle time.
//
// Desktop coordinates start at the top-left corner of the primary zone;
// points for the portal and the EI server get the offset added, points from
// the portal have it taken away.
//
// Threads: any thread. The zone lock is a leaf: it is never held during a
// portal call or together with the capture state's lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "geom/desktop.h"
#include "geom/rect.h"

namespace platform {

class Portal;

// Asks the portal for the zones of `session` and stores them. Entries that
// are not four values or have no area are dropped; when none remains the
// earlier zones stay.
[[nodiscard]] base::Result<void> WlZonesUpdate(Portal& portal, const std::string& session);

// Stores the zones: the zone that holds (0, 0), else the first, becomes the
// primary one, goes first, and its corner becomes the offset.
void WlSetZones(std::vector<geom::Rect> zones, std::uint32_t zone_set);

// The zones moved by the offset, primary first; empty when none are known.
geom::Desktop WlDesktop();
// The zone_set number of the stored zones.
std::uint32_t WlZoneSet();
// The desktop-to-portal offset. Without zones on a session that has
// XWayland (DISPLAY set), the X11 desktop origin.
geom::Point WlOffset();
// The point unchanged when a monitor holds it (or none is known), else the
// nearest point of the nearest monitor.
geom::Point WlEdgePoint(std::int32_t x, std::int32_t y);

}  // namespace platform
