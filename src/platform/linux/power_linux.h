// Powering the computer off, and telling a power-off from a restart when the
// system announces that it is ending.
//
// Threads: any thread; nothing here keeps state.
#pragma once

#include <chrono>

#include "base/error.h"

namespace platform {

// Powers the computer off through the login manager on the system bus
// (not interactive); when the bus or the call fails, through
// `systemctl poweroff`, answering that command's failure.
[[nodiscard]] base::Result<void> ShutdownComputer();

struct PowerOffTiming {
  // How long to look for the shutdown job: the system's announcement may
  // come before its job is listed.
  std::chrono::milliseconds wait = std::chrono::seconds(1);
  std::chrono::milliseconds every = std::chrono::milliseconds(100);
};

// Whether the system is powering off rather than restarting: the job list of
// `systemctl list-jobs` names the power-off target and not the reboot
// target. False when systemctl cannot run, or when neither target is listed
// within `timing.wait`.
bool IsPowerOff(const PowerOffTiming& timing = {});

}  // namespace platform
