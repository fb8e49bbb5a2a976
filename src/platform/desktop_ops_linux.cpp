#include "platform/desktop_ops_linux.h"

#include <cstdlib>
#include <string_view>

#include "i18n/i18n.h"
#include "platform/dbus_linux.h"
#include "platform/inhibit_linux.h"
#include "platform/wayland_linux.h"
#include "platform/x11_injector_linux.h"
#include "platform/x11_power_linux.h"
#include "platform/x11_query_linux.h"
#include "ui/ui.h"

namespace platform {
namespace {

bool OnWayland(std::string_view backend) { return backend == kBackendWayland; }

bool DisplaySet() {
  const char* d = std::getenv("DISPLAY");
  return d != nullptr && *d != '\0';
}

}  // namespace

geom::Desktop FallbackDesktop() { return geom::Desktop{geom::Rect{0, 0, 1920, 1080}}; }

geom::Desktop Monitors(std::string_view backend, const WaylandState* wayland) {
  geom::Desktop monitors;
  if (OnWayland(backend)) {
    if (wayland) monitors = WaylandZones(*wayland);
    // X11Desktop is empty when the X11 libraries do not load.
    if (monitors.Size() == 0 && DisplaySet()) monitors = X11Desktop();
  } else {
    monitors = X11Desktop();
  }
  if (monitors.Size() == 0) return FallbackDesktop();
  return monitors;
}

std::shared_ptr<input::Injector> NewInjector(const InjectorOptions&, std::string_view backend,
                                             std::shared_ptr<WaylandState> wayland) {
  if (backend == kBackendWayland) {
    auto injector = NewWaylandInjector(wayland ? std::move(wayland) : std::make_shared<WaylandState>());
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

std::tuple<std::int32_t, std::int32_t, bool> CursorPos(std::string_view backend) {
  if (OnWayland(backend)) return {0, 0, false};
  const std::optional<geom::Point> p = X11CursorPos();
  if (!p) return {0, 0, false};
  return {p->x, p->y, true};
}

bool DisplayAsleep(std::string_view backend) { return !OnWayland(backend) && X11DisplayAsleep(); }

void KeepAwake(std::string_view backend) {
  if (!OnWayland(backend)) X11KeepAwake();
  ProcessInhibitor().Inhibit(/*display=*/true);
}

void KeepDisplayOn(std::string_view backend) { KeepAwake(backend); }

void StayAwake() { ProcessInhibitor().Inhibit(/*display=*/false); }

void WakeDisplay(std::string_view backend) {
  if (!OnWayland(backend)) X11WakeDisplay();
  dbus::SessionCall({"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver",
                     "SimulateUserActivity"});
  dbus::SessionCall({"org.gnome.ScreenSaver", "/org/gnome/ScreenSaver", "org.gnome.ScreenSaver", "SetActive"}, "b", 0);
}

std::pair<base::Duration, bool> IdleTime(std::string_view backend) {
  if (!OnWayland(backend)) return {base::Duration::zero(), false};
  const std::optional<base::Duration> idle = WaylandIdleTime();
  if (!idle) return {base::Duration::zero(), false};
  return {*idle, true};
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
