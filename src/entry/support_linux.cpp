// The support commands' platform operations on Linux.
#include "entry/support.h"
#include "entry/version.h"
#include "platform/linux/backend_linux.h"
#include "platform/linux/bind_linux.h"
#include "platform/linux/capture_choice_linux.h"
#include "platform/linux/desktop_linux.h"
#include "platform/linux/system_info_linux.h"

namespace entry {

app::DiagOptions diagOptions() {
  app::DiagOptions o;
  o.Version = std::string(kVersion);
  o.OS = "linux";
  o.Arch = "amd64";
  // A support command reads the desktop of the moment, asking for the back
  // end once here. The diagnostics show only monitors read from the
  // display, never the stand-in a node would take without them.
  const std::string_view backend = platform::Backend();
  o.Monitors = [backend] {
    const std::function<geom::Desktop()> read = platform::MonitorReader(backend);
    return read ? read() : geom::Desktop{};
  };
  o.Capture = platform::ChooseLinuxCapture(false, std::make_shared<platform::X11Session>()).capture;
  o.Seconds = 20;
  return o;
}

app::MonitorTestOptions monitorTestOptions(const std::string& pc_name, int seconds) {
  app::MonitorTestOptions o;
  o.Version = std::string(kVersion);
  o.PCName = pc_name;
  o.OS = "linux";
  o.Seconds = seconds;
  const std::string_view backend = platform::Backend();
  o.MonitorCount = static_cast<int>(platform::MonitorsOf(backend).Size());
  o.Report = [backend] { return platform::DisplayReportOf(platform::MonitorsOf(backend)); };
  o.Details = [backend] { return platform::DisplayDetailsOf(backend); };
  o.OutDir = platform::DesktopDir();
  return o;
}

}  // namespace entry
