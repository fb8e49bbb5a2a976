// Opening a system monitor, for a peer's task-manager key chord.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace platform {

// The system monitors tried, in order.
const std::vector<std::string>& TaskManagers();

// Starts the first of `programs` that is found (a name on PATH, or a path)
// and starts, without arguments, and leaves it running; a thread of its own
// reaps it when it ends. Fails with a translated text when none starts.
[[nodiscard]] base::Result<void> OpenTaskManagerFrom(const std::vector<std::string>& programs);

// OpenTaskManagerFrom(TaskManagers()).
[[nodiscard]] base::Result<void> OpenTaskManager();

}  // namespace platform
