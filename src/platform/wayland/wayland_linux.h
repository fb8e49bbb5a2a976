// The Wayland layer as the rest of the platform package reaches it: capture
// through the desktop portal's InputCapture session, injection through an EI
// sender from the RemoteDesktop portal, the portal's monitor zones and the
// idle time of the session. The pieces: linux/portal_linux.h (the portal client),
// wayland/capture_linux.h, wayland/injector_linux.h and
// wayland/zones_linux.h.
//
// The pieces of one run share a WaylandState, made once when the back end is
// bound and handed to each of them; nothing here is process-wide.
//
// Threads: any thread. The capture's Grab, Release and Warp are called under
// the Controller lock and never wait for another thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "base/clock.h"
#include "base/error.h"
#include "geom/desktop.h"
#include "input/injector.h"
#include "platform/wayland/zones_linux.h"

namespace platform {

// The Wayland back end cannot run here: the session's portal offers no input
// capture or no remote input. WaylandCheck and the capture's Run carry this
// identity with a text that names what is missing; ErrWaylandUnavailable is
// the general text "Wayland 화면은 아직 지원하지 않습니다. X11 세션으로 로그인해
// 실행하세요".
inline constexpr base::ErrorId kErrWaylandUnavailable{"wayland unavailable"};
base::Error ErrWaylandUnavailable();

// The user refused a portal request. Its text: "허락하지 않았습니다". A back-end
// choice stops here instead of trying the next back end.
inline constexpr base::ErrorId kErrPortalDenied{"portal denied"};
base::Error ErrPortalDenied();

// What the injector tells the capture and the program: when it last injected
// and whether the user refused remote input. Any thread; lock-free, as the
// injector marks every injected event.
class WlInjections {
 public:
  // Notes the time of an injection (every injected move, button, wheel and
  // key), so that the capture can tell the pointer's arrival at an edge that
  // our own injection caused from the user's.
  void Mark() { at_.store(base::RealClock().UnixNano(), std::memory_order_relaxed); }
  // Unix nanoseconds of the latest injection; 0 when there was none.
  std::int64_t Last() const { return at_.load(std::memory_order_relaxed); }
  // Notes that the user refused remote input in the portal's dialog; true
  // the first time, so that the user is told once.
  bool NoteRefused() { return !refused_.exchange(true); }
  // Whether the user refused remote input during this run. The injector then
  // stops asking until the program starts again.
  bool Refused() const { return refused_.load(); }

 private:
  std::atomic<std::int64_t> at_{0};
  std::atomic<bool> refused_{false};
};

// The state that the Wayland capture, the injector and the monitor list of
// one run share.
struct WaylandState {
  WlZones zones;
  WlInjections injections;
};

// Whether capture and injection can run on this Wayland session: the portal
// offers InputCapture and RemoteDesktop version 2 or higher.
[[nodiscard]] base::Result<void> WaylandCheck();

// An injector through the RemoteDesktop portal and EI, placing points by the
// zones of `state` and marking its injections there.
[[nodiscard]] base::Result<std::unique_ptr<input::Injector>> NewWaylandInjector(std::shared_ptr<WaylandState> state);

// The portal's monitor zones in desktop coordinates; empty when there are
// none.
geom::Desktop WaylandZones(const WaylandState& state);

}  // namespace platform
