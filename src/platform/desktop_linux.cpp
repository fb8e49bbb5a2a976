#include "platform/desktop_linux.h"

#include <cstdlib>
#include <mutex>
#include <string_view>

#include "core/hotkey.h"
#include "i18n/i18n.h"
#include "platform/backend_linux.h"
#include "platform/wayland_linux.h"
#include "platform/x11_capture_linux.h"
#include "platform/x11_injector_linux.h"
#include "platform/x11_power_linux.h"
#include "platform/x11_query_linux.h"
#include "ui/ui.h"

namespace platform {
namespace {

bool OnWayland() { return Backend() == kBackendWayland; }

bool DisplaySet() {
  const char* d = std::getenv("DISPLAY");
  return d != nullptr && *d != '\0';
}

std::mutex g_edge_mu;
std::function<std::vector<geom::Segment>()> g_edge_source;  // Guarded by g_edge_mu.

}  // namespace

geom::Desktop FallbackDesktop() { return geom::Desktop{geom::Rect{0, 0, 1920, 1080}}; }

geom::Desktop Monitors() {
  geom::Desktop monitors;
  if (OnWayland()) {
    monitors = WaylandZones();
    // X11Desktop is empty when the X11 libraries do not load.
    if (monitors.Size() == 0 && DisplaySet()) monitors = X11Desktop();
  } else {
    monitors = X11Desktop();
  }
  if (monitors.Size() == 0) return FallbackDesktop();
  return monitors;
}

void Screen::Capture(bool on, std::int32_t x, std::int32_t y) {
  if (OnWayland()) {
    WaylandCapture(on, x, y);
  } else if (on) {
    X11Do(X11Request::kGrab, x, y);
  } else {
    X11Do(X11Request::kRelease);
  }
}

void Screen::WarpCursor(std::int32_t x, std::int32_t y) { platform::WarpCursor(x, y); }

void WarpCursor(std::int32_t x, std::int32_t y) {
  if (OnWayland()) {
    WaylandWarp(x, y);
  } else if (!X11Do(X11Request::kWarp, x, y)) {
    X11WarpDirect(x, y);
  }
}

base::Result<void> RunHooks(input::Handler& handler, std::stop_token stop) {
  const std::string_view backend = Backend();
  if (backend == kBackendX11) return X11Run(handler, stop);
  if (backend == kBackendWayland) return WaylandRun(handler, stop);
  return base::Fail(ErrNoDisplay());
}

std::shared_ptr<input::Injector> NewInjector(const InjectorOptions&) {
  const std::string_view backend = Backend();
  if (backend == kBackendWayland) {
    auto injector = NewWaylandInjector();
    if (injector) return std::shared_ptr<input::Injector>(std::move(*injector));
    // A refused portal request is the user's answer: no other back end is
    // tried behind it, and neither is one for any other failure here, since
    // X11 injection would reach only the X clients of this session.
    ui::Debugf("injector: wayland skipped (%v); input from peers is ignored", injector.error());
    return std::make_shared<NopInjector>();
  }
  if (backend.empty()) {
    ui::Debugf("injector: no display; input from peers is ignored");
    return std::make_shared<NopInjector>();
  }
  auto injector = NewX11Injector();
  if (injector) return std::shared_ptr<input::Injector>(std::move(*injector));
  ui::Debugf("injector: x11 skipped (%v); input from peers is ignored", injector.error());
  return std::make_shared<NopInjector>();
}

std::tuple<std::int32_t, std::int32_t, bool> CursorPos() {
  if (OnWayland()) return {0, 0, false};
  const std::optional<geom::Point> p = X11CursorPos();
  if (!p) return {0, 0, false};
  return {p->x, p->y, true};
}

bool DisplayAsleep() { return !OnWayland() && X11DisplayAsleep(); }

void KeepAwake() {
  if (!OnWayland()) X11KeepAwake();
}

void KeepDisplayOn() { KeepAwake(); }

void WakeDisplay() {
  if (!OnWayland()) X11WakeDisplay();
}

std::pair<base::Duration, bool> IdleTime() {
  if (!OnWayland()) return {base::Duration::zero(), false};
  const std::optional<base::Duration> idle = WaylandIdleTime();
  if (!idle) return {base::Duration::zero(), false};
  return {*idle, true};
}

void SetHotkey(std::uint32_t mods, std::uint32_t usage) {
  // Only these three exist; a wider mask must not turn into other modifiers
  // when it is narrowed.
  const auto known = static_cast<std::uint8_t>(mods & (core::ModCtrl | core::ModAlt | core::ModShift));
  SetX11Hotkey(known, usage);
}

void SetEdgeSource(std::function<std::vector<geom::Segment>()> source) {
  std::lock_guard lock(g_edge_mu);
  g_edge_source = std::move(source);
}

std::vector<geom::Segment> EdgeSegments() {
  std::function<std::vector<geom::Segment>()> source;
  {
    std::lock_guard lock(g_edge_mu);
    source = g_edge_source;
  }
  return source ? source() : std::vector<geom::Segment>();
}

std::string FrontApp() { return {}; }

bool AccessibilityTrusted() { return true; }

void OpenAccessibilitySettings() {}

std::vector<std::string> DisplayReport() { return DisplayReportOf(Monitors()); }

std::vector<std::string> DisplayReportOf(const geom::Desktop& monitors) {
  std::vector<std::string> lines;
  lines.reserve(monitors.Size());
  for (size_t i = 0; i < monitors.Size(); ++i) {
    const geom::Rect& r = monitors[i];
    lines.push_back(i18n::Tf("모니터 %d  (%d,%d) %d×%d", i + 1, r.x, r.y, r.w, r.h));
  }
  return lines;
}

std::vector<std::string> DisplayDetails() {
  return {i18n::Tf("화면 방식: %s, %s", std::string(Backend()), std::string("amd64"))};
}

}  // namespace platform
