// The Wayland desktop. Its calls into the Wayland layer (zones, idle time,
// the injector's refusal) are all in this file.
#include "platform/wayland/desktop_linux.h"

#include <utility>

#include "platform/wayland/injector_linux.h"
#include "platform/wayland/wayland_linux.h"

namespace platform {
namespace {

class WaylandDesktop final : public SessionDesktop {
 public:
  WaylandDesktop(std::shared_ptr<X11Session> xwayland, std::shared_ptr<WaylandState> wayland,
                 const LinuxDesktopOptions& options)
      : SessionDesktop(options), xwayland_(std::move(xwayland)), wayland_(std::move(wayland)) {}

  // desktop::Desktop
  bool CanListMonitors() override { return true; }
  geom::Desktop Monitors() override {
    geom::Desktop monitors = WaylandMonitors(wayland_.get(), xwayland_.get());
    if (monitors.Size() == 0) return FallbackDesktop();
    return monitors;
  }

  // The screen saver and display power of X11 are not the compositor's.
  void KeepAwake() override { Inhibit(/*display=*/true); }
  void KeepDisplayOn() override { KeepAwake(); }
  void WakeDisplay() override { EndSessionScreenSaver(); }
  std::optional<base::Duration> IdleTime() override { return WaylandIdleTime(); }

  bool InjectionRefused() override { return wayland_->injections.Refused(); }

 private:
  const std::shared_ptr<X11Session> xwayland_;
  const std::shared_ptr<WaylandState> wayland_;
};

}  // namespace

geom::Desktop WaylandMonitors(const WaylandState* wayland, X11Session* xwayland) {
  geom::Desktop monitors;
  if (wayland != nullptr) monitors = WaylandZones(*wayland);
  // The X list is empty when the X11 libraries do not load.
  if (monitors.Size() == 0 && xwayland != nullptr) monitors = xwayland->Desktop();
  return monitors;
}

std::shared_ptr<desktop::Desktop> NewWaylandDesktop(std::shared_ptr<X11Session> xwayland,
                                                    std::shared_ptr<WaylandState> wayland,
                                                    const LinuxDesktopOptions& options) {
  return std::make_shared<WaylandDesktop>(std::move(xwayland), std::move(wayland), options);
}

}  // namespace platform
