#include "platform/linux/taskmgr_linux.h"

#include "base/process.h"
#include "i18n/i18n.h"
#include "platform/linux/launch_linux.h"
#include "term/term.h"

namespace platform {

const std::vector<std::string>& TaskManagers() {
  static const std::vector<std::string> kPrograms = {
      "gnome-system-monitor",
      "plasma-systemmonitor",
      "ksysguard",
      "mate-system-monitor",
      "xfce4-taskmanager",
      "lxtask",
      "qps",
  };
  return kPrograms;
}

base::Result<void> OpenTaskManagerFrom(const std::vector<std::string>& programs) {
  for (const std::string& name : programs) {
    if (!base::process::LookPath(name)) continue;
    auto started = StartInBackground({name});
    if (started) return {};
    term::Debugf("%s: %v", name, started.error());
  }
  return base::Fail(base::Error(std::string(i18n::T("시스템 감시 프로그램을 찾지 못했습니다"))));
}

base::Result<void> OpenTaskManager() { return OpenTaskManagerFrom(TaskManagers()); }

}  // namespace platform
