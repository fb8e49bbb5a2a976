// The support commands' platform operations on Windows: the monitors as the
// node lists them, the hooks as the capture, the monitors' inputs over
// DDC/CI, and the transcript on the user's desktop.
#include "entry/support.h"
#include "entry/version.h"
#include "platform/windows/monitors_windows.h"
#include "platform/windows/screen_windows.h"

namespace entry {

app::DiagOptions diagOptions() {
  app::DiagOptions o;
  o.Version = std::string(kVersion);
  o.OS = "windows";
  o.Arch = "amd64";
  o.Monitors = [] { return platform::win::ListMonitors(); };
  o.Capture = platform::win::NewCapture();
  o.Seconds = 20;
  return o;
}

app::MonitorTestOptions monitorTestOptions(const std::string& pc_name, int seconds) {
  app::MonitorTestOptions o;
  o.Version = std::string(kVersion);
  o.PCName = pc_name;
  o.OS = "windows";
  o.Seconds = seconds;
  o.MonitorCount = static_cast<int>(platform::win::ListMonitors().Size());
  o.Report = [] { return platform::win::DisplayReport(); };
  o.Details = [] { return platform::win::DisplayDetails(); };
  o.OutDir = platform::win::DesktopDir();
  return o;
}

}  // namespace entry
