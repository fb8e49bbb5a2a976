// Reports of fatal faults in the log file, one implementation per system.
// Internal to ui.
#pragma once

namespace term::detail {

// Points the reports of fatal faults (a short note and a backtrace, written
// from the signal handler) at `fd`; -1 stops writing them. The handlers are
// installed on the first call with a descriptor and chain to the handlers
// that were there before. Thread-safe.
void DirectCrashReports(int fd);

}  // namespace term::detail
