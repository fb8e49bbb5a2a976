#include "platform/bind_linux.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "platform/arrange_linux.h"
#include "platform/backend_linux.h"
#include "platform/bind.h"
#include "platform/capture_choice_linux.h"
#include "platform/capture_script.h"
#include "platform/clipboard_adapter_linux.h"
#include "platform/console_title_linux.h"
#include "platform/desk_dry.h"
#include "platform/desktop_ops_linux.h"
#include "platform/disk_unix.h"
#include "platform/injector_dry.h"
#include "platform/launch_linux.h"
#include "platform/power_linux.h"
#include "platform/system_info_linux.h"
#include "platform/taskmgr_linux.h"
#include "platform/vfile_mount_linux.h"
#include "platform/wayland_linux.h"
#include "ui/ui.h"

namespace platform {
namespace {

InjectorOptions InjectorSettings(const app::Options& o) {
  InjectorOptions io;
  if (!o.Config) return io;
  o.Config->Read([&](const config::Config& c) {
    io.move_method = c.move_method;
    io.mac_hangul_key = c.mac_hangul_key;
    io.mac_scroll_invert = c.mac_scroll_invert;
    io.mac_scroll_speed = c.mac_scroll_speed;
  });
  return io;
}

std::string envText(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::string(v) : std::string();
}

void BindDry(app::Options& o) {
  o.Capture = ChooseLinuxCapture(true).capture;
  // Tests play local input into a dry run from a file, and may make up the
  // monitors.
  if (BindDryStandIns(o, envText("KESTRELPASS_DRY_INPUT"), envText("KESTRELPASS_DRY_MONITORS"))) return;
  if (const std::string backend(Backend()); !backend.empty()) {
    // Reading the monitor list changes nothing on the desktop, so a dry run
    // on one shows its real monitors. Nothing else here opens the display.
    o.Monitors = [backend] { return platform::Monitors(backend); };
  } else {
    // Without a desktop there is nothing to read: one made-up monitor.
    o.Monitors = FallbackDesktop;
  }
}

void BindDesktop(app::Options& o) {
  // The back end is chosen here, once: every operation below serves the
  // chosen one, whatever the environment says later.
  // The Wayland capture, injector and monitor list share the portal's zones
  // and the injector's marks.
  auto wayland = std::make_shared<WaylandState>();
  CaptureChoice choice = ChooseLinuxCapture(false, wayland);
  const std::string backend = choice.name;
  o.Capture = std::move(choice.capture);
  o.Injector = NewInjector(InjectorSettings(o), backend, wayland);
  // Whether xrandr is there is decided once: a program installed later is
  // not seen until the next start.
  if (CanArrangeMonitors(backend)) {
    o.ArrangeMonitors = [backend](const std::vector<geom::MonitorMove>& moves) {
      return platform::ArrangeMonitors(moves, backend);
    };
  }
  o.OpenTaskManager = [] { return platform::OpenTaskManager(); };
  if (ClipStart()) o.Clipboard = std::make_shared<platform::Clipboard>();
  if (o.Clipboard) BindVirtualFiles(o, VirtualFilesOK(), MountVirtualFiles);
  o.Monitors = [backend, wayland] { return platform::Monitors(backend, wayland.get()); };
  o.KeepAwake = [backend] { platform::KeepAwake(backend); };
  o.KeepDisplayOn = [backend] { platform::KeepDisplayOn(backend); };
  o.StayAwake = [] { platform::StayAwake(); };
  o.ShutdownComputer = [] { return platform::ShutdownComputer(); };
  o.DisplayAsleep = [backend] { return platform::DisplayAsleep(backend); };
  o.WakeDisplay = [backend] { platform::WakeDisplay(backend); };
  o.IdleTime = [backend] { return platform::IdleTime(backend); };
  o.CursorPos = [backend] { return platform::CursorPos(backend); };
  if (backend == kBackendWayland) o.InjectionRefused = [wayland] { return wayland->injections.Refused(); };
}

}  // namespace

void BindVirtualFiles(app::Options& o, bool usable, const std::function<base::Result<void>()>& mount) {
  o.VirtualClip = nullptr;
  o.VirtualHeld = nullptr;
  if (!usable) return;
  if (auto mounted = mount(); !mounted) {
    ui::Debugf("가상 파일을 쓸 수 없어 클립보드 파일은 바로 받음: %v", mounted.error());
    return;
  }
  o.VirtualClip = [](std::shared_ptr<vfile::Set> set) { return SetClipboardVirtual(std::move(set)); };
  o.VirtualHeld = [] { return VirtualClipHeld(); };
}

void Bind(app::Options& o, const BindOptions& how) {
  ClearDesktop(o);
  o.OSName = OSName();
  if (how.dry) {
    BindDry(o);
  } else {
    BindDesktop(o);
  }
  o.Drag = nullptr;
  o.LazyPaste = false;
  o.DiskFree = platform::DiskFree;
  o.FrontApp = platform::FrontApp;
  o.OpenURL = [](const std::string& url) { platform::OpenURL(url); };
  o.DownloadsDir = platform::DownloadsDir;
  if (how.gui) {
    o.SetTitle = nullptr;
    o.Trusted = platform::AccessibilityTrusted;
    o.OpenSettings = platform::OpenAccessibilitySettings;
  } else {
    o.SetTitle = [](const std::string& title) { platform::SetTitle(title); };
    o.Trusted = nullptr;
    o.OpenSettings = nullptr;
  }
}

}  // namespace platform
