#include "platform/linux/power_linux.h"

#include <thread>

#include "base/try.h"
#include "platform/linux/dbus_linux.h"
#include "platform/linux/process_linux.h"

namespace platform {

base::Result<void> ShutdownComputer() {
  if (auto conn = dbus::Conn::Open(dbus::BusKind::kSystem)) {
    const dbus::Method power_off{"org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                 "PowerOff"};
    if (conn->Call(power_off, std::nullopt, "b", 0)) return {};
  }
  RunOptions options;
  options.capture_output = false;
  const RunResult result = TRY(RunProcess({"systemctl", "poweroff"}, options));
  return CheckRun(result, "systemctl");
}

bool IsPowerOff(const PowerOffTiming& timing) {
  const auto deadline = std::chrono::steady_clock::now() + timing.wait;
  for (;;) {
    auto result = RunProcess({"systemctl", "list-jobs", "--no-legend"});
    if (!result || !result->Ok()) return false;
    const bool power_off = result->output.find("poweroff.target") != std::string::npos;
    const bool reboot = result->output.find("reboot.target") != std::string::npos;
    if (power_off || reboot) return power_off && !reboot;
    // Neither yet: the job may not be queued at the moment of the notice.
    if (std::chrono::steady_clock::now() + timing.every > deadline) return false;
    std::this_thread::sleep_for(timing.every);
  }
}

}  // namespace platform
