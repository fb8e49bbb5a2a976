// The desktop operations of the Linux program, each handed to the back end
// that Backend() names at the moment of the call: the X11 layer on "x11" and
// without a display, the Wayland layer on "wayland". The program entry binds
// them into app::Options (see bind_linux.h); the diagnostics use Monitors and
// RunHooks directly.
//
// Desktop coordinates: pixels relative to the top-left corner of the primary
// monitor.
//
// Threads: any thread. Nothing here keeps state of its own except the edge
// source; the locks belong to the back ends (the X11 query connection, the
// X11 capture loop's request queue, the Wayland capture state).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "core/local_screen.h"
#include "geom/desktop.h"
#include "geom/segment.h"
#include "input/handler.h"
#include "input/injector.h"

namespace platform {

// The monitor list when no source gives one: one monitor at 0, 0 of 1920 by
// 1080 pixels.
geom::Desktop FallbackDesktop();

// The local monitors, the primary one first. On Wayland the portal's zones,
// else (when DISPLAY is set) the X11 list; on X11 and without a display the
// X11 list. FallbackDesktop when the source gives nothing.
geom::Desktop Monitors();

// core::LocalScreen over the back end of the moment: on X11 capture becomes a
// grab or release request to the capture loop, on Wayland the portal capture
// state. Never waits for another thread (the Controller calls it under its
// lock).
class Screen final : public core::LocalScreen {
 public:
  // core::LocalScreen
  void Capture(bool on, std::int32_t x, std::int32_t y) override;
  void WarpCursor(std::int32_t x, std::int32_t y) override;
};

// Puts the pointer at the desktop point. On X11 through the capture loop, or
// straight through the query connection when no loop runs; on Wayland the
// portal warp (which ends a capture there).
void WarpCursor(std::int32_t x, std::int32_t y);

// Runs the input capture with `handler` until `stop` fires (no error) or the
// capture cannot go on. Without a display it fails at once with
// kErrNoDisplay.
[[nodiscard]] base::Result<void> RunHooks(input::Handler& handler, std::stop_token stop);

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
// skipped is noted in the debug log with the reason. Never null.
std::shared_ptr<input::Injector> NewInjector(const InjectorOptions& options = {});

// The pointer position in desktop coordinates and whether it could be read:
// on X11 from the query connection (not ok when the libraries do not load or
// the query fails); on Wayland always (0, 0, not ok).
std::tuple<std::int32_t, std::int32_t, bool> CursorPos();

// Whether the display is powered down: the X11 display-power state; always
// false on Wayland.
bool DisplayAsleep();

// Keeps the system and the display awake for a while: resets the X11 screen
// saver (not on Wayland).
// FIXME: the session inhibitions over D-Bus (screen saver, session manager,
// login manager) that serve both back ends are not taken yet; StayAwake,
// ShutdownComputer and IsPowerOff, which need only those services, do not
// exist yet.
void KeepAwake();
// The same as KeepAwake.
void KeepDisplayOn();
// Wakes the display: forces the X11 display on and resets the screen saver
// (not on Wayland).
// FIXME: the session's SimulateUserActivity and screen-saver SetActive(false)
// calls over D-Bus are not made yet.
void WakeDisplay();

// How long the user has been idle and whether that is known: never known on
// X11; on Wayland the session's idle monitor.
std::pair<base::Duration, bool> IdleTime();

// Tells the capture the cursor-return hotkey (mods: core::ModCtrl, ModAlt,
// ModShift; other bits are ignored) and the key's HID usage. Stored for both
// back ends; a running X11 capture loop grabs the new one at once.
void SetHotkey(std::uint32_t mods, std::uint32_t usage);

// Registers where the crossing segments of the screen edges come from (the
// Controller's CrossEdges); replaces an earlier source. The Wayland capture
// places its pointer barriers on them; X11 does not need them.
void SetEdgeSource(std::function<std::vector<geom::Segment>()> source);
// The segments of the registered source; empty without one. Calls the source
// without any lock of this package held; the caller must not hold the
// Wayland capture-state lock (the source takes the Controller lock, which
// comes first).
std::vector<geom::Segment> EdgeSegments();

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
