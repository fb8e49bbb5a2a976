// Starting other programs from the Linux layer (clipboard tools, xrandr,
// browsers, openers, dialogs): the runner of base::process with the errors
// the user sees translated.
//
// Threads: any thread; nothing here keeps state.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/process.h"

namespace platform {

using base::process::Child;
using base::process::Exit;
using base::process::LookPath;
using base::process::RunOptions;
using base::process::RunResult;
using base::process::StartOptions;

// No error when the program ended with exit code 0; otherwise a translated
// error that names `program` and how it ended.
[[nodiscard]] base::Result<void> CheckRun(const RunResult& result, std::string_view program);

// base::process::Run, with a program that cannot be found reported in the
// user's language.
[[nodiscard]] base::Result<RunResult> RunProcess(const std::vector<std::string>& argv, const RunOptions& options = {});

// base::process::Start with standard output and error inherited, with a
// program that cannot be found reported in the user's language.
[[nodiscard]] base::Result<Child> StartProcess(const std::vector<std::string>& argv, const StartOptions& options = {});
// The same with standard output and error both written to `out`, a
// descriptor that the caller keeps and closes.
[[nodiscard]] base::Result<Child> StartProcess(const std::vector<std::string>& argv, int out);

}  // namespace platform
