// The support commands "diag" and "monitortest": their options from the
// platform of this program, and the command runs the entry dispatches to.
#pragma once

#include <string>

#include "app/diag.h"
#include "config/config.h"

namespace entry {

// The diagnostics' options: version, the platform's monitors and capture,
// 20 seconds.
app::DiagOptions diagOptions();
// The monitor test's options for a computer name and a number of seconds.
app::MonitorTestOptions monitorTestOptions(const std::string& pc_name, int seconds);

// "diag": the diagnostics, then a wait for Enter. Returns the exit code.
int runDiag();
// "monitortest" with the word after it (the seconds, optional). Returns the
// exit code.
int runMonitorTest(const config::Config& c, const std::string& seconds_word);

}  // namespace entry
