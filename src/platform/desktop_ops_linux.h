// The desktop operations of the Linux program, each handed to the back end
// that `backend` names: the X11 layer on "x11" and without a display, the
// Wayland layer on "wayland". Bind passes the back end chosen once at start
// (see bind_linux.h); a caller that names none gets Backend() of the moment
// (the diagnostics and the monitor test). The input capture is the chosen
// input::Capture (capture_choice_linux.h).
//
// Desktop coordinates: pixels relative to the top-left corner of the primary
// monitor.
//
// Threads: any thread. Nothing here keeps state of its own; the locks belong
// to the back ends (the X11 query connection, the Wayland layer).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "geom/desktop.h"
#include "input/injector.h"
#include "platform/backend_linux.h"
#include "platform/wayland_linux.h"

namespace platform {

// The monitor list when no source gives one: one monitor at 0, 0 of 1920 by
// 1080 pixels.
geom::Desktop FallbackDesktop();

// The local monitors, the primary one first. On Wayland the portal's zones,
// else (when DISPLAY is set) the X11 list; on X11 and without a display the
// X11 list. FallbackDesktop when the source gives nothing. The zones are
// those of `wayland`; none without it.
geom::Desktop Monitors(std::string_view backend = Backend(), const WaylandState* wayland = nullptr);

// The settings an injector may use. Every Linux injector ignores them; they
// are here so both programs make their injector the same way.
struct InjectorOptions {
  std::string move_method;
  std::string mac_hangul_key;
  bool mac_scroll_invert = false;
  std::int64_t mac_scroll_speed = 0;
};

// An injector that does nothing.
class NopInjector final : public input::Injector {
 public:
  // input::Injector
  void MoveTo(std::int32_t, std::int32_t) override {}
  void Button(input::Button, bool) override {}
  void Wheel(std::int32_t, std::int32_t) override {}
  void Key(const input::Key&, bool) override {}
};

// The injector for this run, made once at start: on X11 the XTest injector
// when the X11 libraries load, on Wayland the portal injector, otherwise (and
// when the chosen one cannot be made) a NopInjector. Each injector that is
// skipped is noted in the debug log with the reason. Never null. The
// Wayland injector shares `wayland` (null: a state of its own).
std::shared_ptr<input::Injector> NewInjector(const InjectorOptions& options = {}, std::string_view backend = Backend(),
                                             std::shared_ptr<WaylandState> wayland = nullptr);

// The pointer position in desktop coordinates and whether it could be read:
// on X11 from the query connection (not ok when the libraries do not load or
// the query fails); on Wayland always (0, 0, not ok).
std::tuple<std::int32_t, std::int32_t, bool> CursorPos(std::string_view backend = Backend());

// Whether the display is powered down: the X11 display-power state; always
// false on Wayland.
bool DisplayAsleep(std::string_view backend = Backend());

// Keeps the system and the display awake for a while: resets the X11 screen
// saver (not on Wayland), then takes or renews the process's session
// inhibitions with the display (ProcessInhibitor). Blocks for the bus calls.
void KeepAwake(std::string_view backend = Backend());
// The same as KeepAwake.
void KeepDisplayOn(std::string_view backend = Backend());
// Keeps the system from sleeping for a while, leaving the display alone:
// the session inhibitions without the display.
void StayAwake();
// Wakes the display: forces the X11 display on and resets the screen saver
// (not on Wayland), then asks the session's screen savers over D-Bus to end,
// ignoring every failure.
void WakeDisplay(std::string_view backend = Backend());

// How long the user has been idle and whether that is known: never known on
// X11; on Wayland the session's idle monitor.
std::pair<base::Duration, bool> IdleTime(std::string_view backend = Backend());

// The identifier of the front application: always empty on Linux.
std::string FrontApp();
// Whether input capture is permitted: always true on Linux.
bool AccessibilityTrusted();
// Opens the system's permission settings: nothing to open on Linux.
void OpenAccessibilitySettings();

// The monitor test's lines: one per monitor of Monitors(), in list order,
// "모니터 %d  (%d,%d) %d×%d" with the number counted from 1, x, y, width and
// height (translated).
std::vector<std::string> DisplayReport();
// DisplayReport of a given list.
std::vector<std::string> DisplayReportOf(const geom::Desktop& monitors);
// One line "화면 방식: %s, %s" with the back-end word and "amd64"
// (translated).
std::vector<std::string> DisplayDetails();

}  // namespace platform
