#include "platform/x11/desktop_linux.h"

#include <string>
#include <utility>
#include <vector>

#include "platform/linux/arrange_linux.h"

namespace platform {
namespace {

class X11Desktop final : public SessionDesktop {
 public:
  X11Desktop(std::shared_ptr<X11Session> session, std::string_view backend, const LinuxDesktopOptions& options)
      : SessionDesktop(options),
        session_(std::move(session)),
        backend_(backend),
        can_arrange_(platform::CanArrangeMonitors(backend)) {}

  // desktop::Desktop
  bool CanListMonitors() override { return true; }
  geom::Desktop Monitors() override {
    geom::Desktop monitors = session_->Desktop();
    if (monitors.Size() == 0) return FallbackDesktop();
    return monitors;
  }
  bool CanArrangeMonitors() override { return can_arrange_; }
  base::Result<void> ArrangeMonitors(const std::vector<geom::MonitorMove>& moves) override {
    if (!can_arrange_) return base::Fail(desktop::ErrNotAvailable());
    return platform::ArrangeMonitors(moves, backend_, {.origin = [s = session_] { return s->Origin(); }});
  }

  std::optional<geom::Point> CursorPos() override { return session_->CursorPos(); }

  void KeepAwake() override {
    session_->KeepAwake();
    Inhibit(/*display=*/true);
  }
  void KeepDisplayOn() override { KeepAwake(); }
  bool DisplayAsleep() override { return session_->DisplayAsleep(); }
  void WakeDisplay() override {
    session_->WakeDisplay();
    EndSessionScreenSaver();
  }

 private:
  const std::shared_ptr<X11Session> session_;
  const std::string backend_;
  // Decided once: a program installed later is not seen until the next
  // start.
  const bool can_arrange_;
};

}  // namespace

std::shared_ptr<desktop::Desktop> NewX11Desktop(std::shared_ptr<X11Session> session, std::string_view backend,
                                                const LinuxDesktopOptions& options) {
  return std::make_shared<X11Desktop>(std::move(session), backend, options);
}

}  // namespace platform
