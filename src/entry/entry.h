// The program entry: reads the command line and either runs a one-shot
// command (help, version, uninstall, diagnostics, monitor test) or runs a
// node until the run is cancelled.
#pragma once

#include <string>
#include <vector>

#include "entry/signal_watch.h"
#include "update/release.h"

namespace entry {

// Exit codes.
inline constexpr int kExitOK = 0;
inline constexpr int kExitFatal = 1;
inline constexpr int kExitUsage = 2;

// The whole run; `args` are the arguments after the program name. The
// signals must be blocked (BlockSignals) and `signals` started. Every step
// scheduled for the end (signal watch, log, one-time folder) has run when
// this returns.
int Run(const std::vector<std::string>& args, SignalWatch& signals);
// The same run taking its releases from `update_source` in place of the
// build's own. Only a program built for tests calls this: the program itself
// never trusts a key or a server that it did not carry from its build.
int Run(const std::vector<std::string>& args, SignalWatch& signals, const update::Source& update_source);

}  // namespace entry
