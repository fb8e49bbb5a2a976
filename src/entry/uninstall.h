// The uninstall command.
#pragma once

#include <functional>
#include <string>

#include "base/error.h"

namespace entry {

// What the uninstall command needs from the install and window layers. An
// empty `dir` (or an install folder it reports as empty) means this system
// has no install folder.
struct UninstallOps {
  std::function<std::string()> dir;
  // Something of an install is there (install::Present); unset counts as
  // yes.
  std::function<bool()> installed;
  // Asks yes or no in a dialog.
  std::function<bool(const std::string& title, const std::string& text)> confirm;
  std::function<void(const std::string& title, const std::string& text)> alert;
  // Asks a running copy on the loopback peer port to quit and waits for it.
  std::function<void(int port)> stop_running;
  std::function<base::Result<void>()> uninstall;
  // Removes the install folder once this program has ended.
  std::function<base::Result<void>()> remove_files_later;
};

// The install and window operations of this build.
UninstallOps uninstallOps();

// Removes the install folder, at once or once this program has ended as
// this system allows; each system's own file says when.
base::Result<void> removeInstallFolder();

// Runs the uninstall; answers the exit code (0 done, declined or nothing
// installed, 1 failed or not available on this system). Where nothing of an
// install is there it asks nothing, says so and removes nothing: the copy
// that runs it and its settings stay as they are.
int uninstall(const UninstallOps& ops);

}  // namespace entry
