// Starting a program on Windows without waiting for it: the removal script
// of an uninstall, the relaunched program and an update's setup program.
// The start goes through install/procs_windows.h, so tests can record it.
//
// Windows only. No state; any thread.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"

namespace install {

struct StartRequest {
  std::filesystem::path program;           // started by this path, never searched for
  std::wstring command_line;               // the whole line, the program's own name first
  std::filesystem::path working_dir = {};  // empty: this process's
  // Variables added to (or replacing those of) this process's environment.
  std::vector<std::pair<std::wstring, std::wstring>> env = {};
  DWORD flags = 0;  // process creation flags besides the environment's
};

// Starts the program with its window hidden and does not wait for it;
// answers the system's error when it cannot be started.
[[nodiscard]] base::Result<void> Start(const StartRequest& req);

// `name` in the system folder (C:\Windows\System32\cmd.exe), so that a
// program of that name in the current folder is never started instead.
std::filesystem::path SystemProgram(const wchar_t* name);

// Ends every process named "KestrelPass.exe" but this one that runs as this
// process's user (never another user's) and waits briefly for each; answers
// how many were ended.
int EndOtherCopies();

}  // namespace install
