// The support commands' platform operations on Linux.
#include "entry/support.h"
#include "entry/version.h"
#include "platform/capture_choice_linux.h"
#include "platform/desktop_ops_linux.h"
#include "platform/system_info_linux.h"

namespace entry {

app::DiagOptions diagOptions() {
  app::DiagOptions o;
  o.Version = std::string(kVersion);
  o.OS = "linux";
  o.Arch = "amd64";
  o.Monitors = [] { return platform::Monitors(); };
  o.Capture = platform::ChooseLinuxCapture(false).capture;
  o.Seconds = 20;
  return o;
}

app::MonitorTestOptions monitorTestOptions(const std::string& pc_name, int seconds) {
  app::MonitorTestOptions o;
  o.Version = std::string(kVersion);
  o.PCName = pc_name;
  o.OS = "linux";
  o.Seconds = seconds;
  o.Report = [] { return platform::DisplayReport(); };
  o.Details = [] { return platform::DisplayDetails(); };
  o.OutDir = platform::DesktopDir();
  return o;
}

}  // namespace entry
