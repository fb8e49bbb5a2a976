#include "entry/gui_system.h"
#include "platform/services_windows.h"
#include "platform/win_power_windows.h"

namespace entry {

void openURL(const std::string& url) { platform::OpenURL(url); }

bool isPowerOff() { return platform::win::IsPowerOff(); }

}  // namespace entry
