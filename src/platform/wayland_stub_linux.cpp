// Stand-in for the Wayland layer until it is built (see wayland_linux.h):
// checks and runs fail with a clear reason, the rest does nothing.
#include <string>

#include "i18n/i18n.h"
#include "platform/wayland_linux.h"

namespace platform {

base::Error ErrWaylandUnavailable() {
  return base::Error(kErrWaylandUnavailable,
                     std::string(i18n::T("Wayland 화면은 아직 지원하지 않습니다. X11 세션으로 로그인해 실행하세요")));
}

base::Error ErrPortalDenied() { return base::Error(kErrPortalDenied, std::string(i18n::T("허락하지 않았습니다"))); }

base::Result<void> WaylandCheck() { return base::Fail(ErrWaylandUnavailable()); }

base::Result<void> WaylandRun(input::Handler&, const EdgeSource&, std::stop_token) {
  return base::Fail(ErrWaylandUnavailable());
}

void WaylandCapture(bool, std::int32_t, std::int32_t) {}

void WaylandWarp(std::int32_t, std::int32_t) {}

base::Result<std::unique_ptr<input::Injector>> NewWaylandInjector() { return base::Fail(ErrWaylandUnavailable()); }

geom::Desktop WaylandZones() { return {}; }

std::optional<base::Duration> WaylandIdleTime() { return std::nullopt; }

}  // namespace platform
