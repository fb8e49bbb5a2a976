// The monitor layout of a Wayland session, learnt from the InputCapture
// portal's zones (one per monitor, in the compositor's logical coordinates),
// and the user's idle time.
//
// Desktop coordinates start at the top-left corner of the primary zone;
// points for the portal and the EI server get the offset added, points from
// the portal have it taken away.
//
// Threads: any thread. The zone lock is a leaf: it is never held during a
// portal call or together with the capture's lock.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "geom/desktop.h"
#include "geom/rect.h"

namespace platform {

class Portal;

// The zones of one run: written by the capture when the portal reports
// them, read by the injector and the monitor list.
class X11Session;

class WlZones {
 public:
  // Asks the portal for the zones of `session` and stores them. Entries that
  // are not four values or have no area are dropped; when none remains the
  // earlier zones stay.
  [[nodiscard]] base::Result<void> Update(Portal& portal, const std::string& session);

  // Stores the zones: the zone that holds (0, 0), else the first, becomes the
  // primary one, goes first, and its corner becomes the offset.
  void Set(std::vector<geom::Rect> zones, std::uint32_t zone_set);

  // The zones moved by the offset, primary first; empty when none are known.
  geom::Desktop Desktop() const;
  // The zone_set number of the stored zones.
  std::uint32_t ZoneSet() const;
  // The desktop-to-portal offset. Without zones on a session that has
  // XWayland (DISPLAY set), the X11 desktop origin of the run's X11 session
  // (SetX11), (0, 0) when it has none.
  geom::Point Offset() const;
  // The run's X11 session on XWayland, whose desktop origin Offset answers
  // without zones. Set at bind time, before the zones are shared.
  void SetX11(std::shared_ptr<const X11Session> session);
  // The point unchanged when a monitor holds it (or none is known), else the
  // nearest point of the nearest monitor.
  geom::Point EdgePoint(std::int32_t x, std::int32_t y) const;

 private:
  mutable std::mutex mu_;
  std::vector<geom::Rect> zones_;          // Guarded by mu_.
  std::uint32_t set_ = 0;                  // Guarded by mu_.
  std::int32_t ox_ = 0;                    // Guarded by mu_.
  std::int32_t oy_ = 0;                    // Guarded by mu_.
  std::shared_ptr<const X11Session> x11_;  // Guarded by mu_.
};

// How long the user has been idle, from GNOME's idle monitor or else the
// screen saver on the session bus; nothing when neither can tell.
std::optional<base::Duration> WaylandIdleTime();

}  // namespace platform
