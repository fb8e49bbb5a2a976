// The Wayland layer as the rest of the platform package reaches it: capture
// through the desktop portal's InputCapture session, injection through an EI
// sender from the RemoteDesktop portal, the portal's monitor zones and the
// idle time of the session. The pieces: portal_linux.h (the portal client),
// wayland_input_capture_linux.h, wayland_injector_linux.h and
// wayland_zones_linux.h.
//
// Threads: any thread, except that WaylandRun calls its Handler on threads
// of its own. WaylandCapture and WaylandWarp are called under the Controller
// lock and never wait for another thread. The back end reaches these
// through its input::Capture (capture_wayland_linux.h).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>

#include "base/clock.h"
#include "base/error.h"
#include "geom/desktop.h"
#include "input/handler.h"
#include "input/injector.h"
#include "platform/edge_source.h"

namespace platform {

// The Wayland back end cannot run here: the session's portal offers no input
// capture or no remote input. WaylandCheck and WaylandRun carry this identity
// with a text that names what is missing; ErrWaylandUnavailable is the
// general text "Wayland 화면은 아직 지원하지 않습니다. X11 세션으로 로그인해
// 실행하세요".
inline constexpr base::ErrorId kErrWaylandUnavailable{"wayland unavailable"};
base::Error ErrWaylandUnavailable();

// The user refused a portal request. Its text: "허락하지 않았습니다". A back-end
// choice stops here instead of trying the next back end.
inline constexpr base::ErrorId kErrPortalDenied{"portal denied"};
base::Error ErrPortalDenied();

// Whether capture and injection can run on this Wayland session: the portal
// offers InputCapture and RemoteDesktop version 2 or higher.
[[nodiscard]] base::Result<void> WaylandCheck();

// Runs the portal capture with `handler` until `stop` fires (no error) or it
// cannot go on (a refusal carries kErrPortalDenied; sessions that fail
// otherwise are retried). The pointer barriers are placed on the segments of `edges`.
[[nodiscard]] base::Result<void> WaylandRun(input::Handler& handler, const EdgeSource& edges, std::stop_token stop);

// Capture on at the park point, or off (core::LocalScreen::Capture).
void WaylandCapture(bool on, std::int32_t x, std::int32_t y);
// Moves the pointer to the desktop point; ends a portal capture there.
void WaylandWarp(std::int32_t x, std::int32_t y);

// An injector through the RemoteDesktop portal and EI.
[[nodiscard]] base::Result<std::unique_ptr<input::Injector>> NewWaylandInjector();

// The portal's monitor zones in desktop coordinates; empty when there are
// none.
geom::Desktop WaylandZones();

// How long the user has been idle; nothing when the session cannot tell.
std::optional<base::Duration> WaylandIdleTime();

}  // namespace platform
