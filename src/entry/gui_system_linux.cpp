#include "entry/gui_system.h"
#include "platform/linux/launch_linux.h"
#include "platform/linux/power_linux.h"

namespace entry {

void openURL(const std::string& url) { static_cast<void>(platform::OpenURL(url)); }

bool isPowerOff() { return platform::IsPowerOff(); }

}  // namespace entry
