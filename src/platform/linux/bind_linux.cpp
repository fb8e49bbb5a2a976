#include "platform/linux/bind_linux.h"

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/bind.h"
#include "platform/dry/desktop.h"
#include "platform/linux/backend_linux.h"
#include "platform/linux/capture_choice_linux.h"
#include "platform/linux/desktop_linux.h"
#include "platform/linux/lib_notice_linux.h"
#include "platform/linux/system_info_linux.h"
#include "platform/wayland/desktop_linux.h"
#include "platform/wayland/wayland_linux.h"
#include "platform/x11/capture_linux.h"
#include "platform/x11/desktop_linux.h"
#include "platform/x11/injector_linux.h"
#include "term/term.h"

namespace platform {
namespace {

std::string envText(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::string(v) : std::string();
}

bool displaySet() { return !envText("DISPLAY").empty(); }

LinuxDesktopOptions DesktopOptions(const BindOptions& how) {
  return LinuxDesktopOptions{.console_title = !how.gui, .clip_source = ClipSourceFromEnv()};
}

void BindDry(app::settings::Options& o, const BindOptions& how) {
  o.Capture = ChooseLinuxCapture(true, nullptr).capture;
  // Tests play local input into a dry run from a file, and may make up the
  // monitors.
  BindDryStandIns(o, envText("KESTRELPASS_DRY_INPUT"));
  DryDesktopParts parts{
      .system = std::make_shared<SystemDesktop>(DesktopOptions(how)),
      .monitors = envText("KESTRELPASS_DRY_MONITORS"),
      .real_monitors = nullptr,
  };
  // Reading the monitor list changes nothing on the desktop, so a dry run
  // on one shows its real monitors. Nothing else here opens the display.
  // Without a desktop there is nothing to read: the made-up monitor.
  if (parts.monitors.empty()) parts.real_monitors = MonitorReader(Backend());
  o.Desk = NewDryDesktop(std::move(parts));
}

std::vector<LibraryNotice> BindDesktop(app::settings::Options& o, const BindOptions& how) {
  // The back end is chosen here, once: every operation below serves the
  // chosen one, whatever the environment says later.
  // The X11 capture, injector and desktop share one X11 session: its
  // desktop origin and its one capture loop.
  // The Wayland capture, injector and desktop share the portal's zones and
  // the injector's marks.
  auto session = std::make_shared<X11Session>();
  auto wayland = std::make_shared<WaylandState>();
  CaptureChoice choice = ChooseLinuxCapture(false, session, wayland);
  const std::string backend = choice.name;
  o.Capture = std::move(choice.capture);
  o.Injector = NewInjector(backend, session, wayland);
  // The libraries are all bound by now, or are bound here, so that what
  // is off is known at start rather than when a feature is first used.
  const bool x11 = backend == kBackendX11 || (backend == kBackendWayland && displaySet());
  std::vector<LibraryNotice> notices = LibraryNotices(backend, displaySet(), UnboundNow(x11));
  LinuxDesktopOptions desktop = DesktopOptions(how);
  for (const LibraryNotice& n : notices) {
    if (n.clipboard && desktop.no_clipboard.empty()) desktop.no_clipboard = n.text;
  }
  std::optional<base::Error> no_virtual_files;
  desktop.virtual_files_off = [&no_virtual_files](const base::Error& why) { no_virtual_files = why; };
  o.Desk = NewLinuxDesktop(backend, std::move(session), desktop, std::move(wayland));
  if (no_virtual_files) notices.push_back(VirtualFilesNotice(*no_virtual_files));
  return notices;
}

}  // namespace

std::shared_ptr<input::Injector> NewInjector(std::string_view backend, std::shared_ptr<X11Session> session,
                                             std::shared_ptr<WaylandState> wayland) {
  if (backend == kBackendWayland) {
    auto injector = NewWaylandInjector(wayland ? std::move(wayland) : std::make_shared<WaylandState>());
    if (injector) return std::shared_ptr<input::Injector>(std::move(*injector));
    // A refused portal request is the user's answer: no other back end is
    // tried behind it, and neither is one for any other failure here, since
    // X11 injection would reach only the X clients of this session.
    term::Debugf("injector: wayland skipped (%v); input from peers is ignored", injector.error());
    return std::make_shared<NopInjector>();
  }
  if (backend.empty()) {
    term::Debugf("injector: no display; input from peers is ignored");
    return std::make_shared<NopInjector>();
  }
  auto injector = NewX11Injector(std::move(session));
  if (injector) return std::shared_ptr<input::Injector>(std::move(*injector));
  term::Debugf("injector: x11 skipped (%v); input from peers is ignored", injector.error());
  return std::make_shared<NopInjector>();
}

std::shared_ptr<desktop::Desktop> NewLinuxDesktop(std::string_view backend, std::shared_ptr<X11Session> session,
                                                  const LinuxDesktopOptions& options,
                                                  std::shared_ptr<WaylandState> wayland) {
  if (backend == kBackendWayland) {
    // XWayland's X server gives the monitors while the portal has no zones,
    // and its desktop origin places the zones' points meanwhile.
    if (!wayland) wayland = std::make_shared<WaylandState>();
    if (!displaySet()) session = nullptr;
    wayland->zones.SetX11(session);
    return NewWaylandDesktop(std::move(session), std::move(wayland), options);
  }
  // X11, or no display at all (the X11 queries then find nothing).
  return NewX11Desktop(std::move(session), backend, options);
}

std::function<geom::Desktop()> MonitorReader(std::string_view backend) {
  if (backend == kBackendWayland) {
    auto xwayland = displaySet() ? std::make_shared<X11Session>() : nullptr;
    return [xwayland] { return WaylandMonitors(nullptr, xwayland.get()); };
  }
  if (backend == kBackendX11) {
    auto session = std::make_shared<X11Session>();
    return [session] { return session->Desktop(); };
  }
  return nullptr;
}

geom::Desktop MonitorsOf(std::string_view backend) {
  std::function<geom::Desktop()> read = MonitorReader(backend);
  geom::Desktop monitors = read ? read() : geom::Desktop{};
  if (monitors.Size() == 0) return FallbackDesktop();
  return monitors;
}

std::vector<LibraryNotice> Bind(app::settings::Options& o, const BindOptions& how) {
  ClearDesktop(o);
  o.OSName = OSName();
  if (how.dry) {
    BindDry(o, how);
    return {};
  }
  return BindDesktop(o, how);
}

}  // namespace platform
