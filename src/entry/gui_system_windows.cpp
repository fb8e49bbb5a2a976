#include "entry/gui_system.h"
#include "platform/windows/power_windows.h"
#include "platform/windows/services_windows.h"

namespace entry {

void openURL(const std::string& url) { platform::OpenURL(url); }

bool isPowerOff() { return platform::win::IsPowerOff(); }

}  // namespace entry
