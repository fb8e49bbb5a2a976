// The uninstall operations of the Linux program.
#include "browser/window.h"
#include "entry/uninstall.h"
#include "install/install.h"

namespace entry {

UninstallOps uninstallOps() {
  UninstallOps ops;
  ops.dir = [] { return install::Dir(); };
  ops.confirm = [](const std::string& title, const std::string& text) { return browser::Confirm(title, text); };
  ops.alert = [](const std::string& title, const std::string& text) { browser::Alert(title, text); };
  ops.stop_running = [](int port) { install::StopRunning(port); };
  ops.uninstall = [] { return install::Uninstall(); };
  // The install folder holds no running program once the running copy has
  // quit, so it can go at once.
  ops.remove_files_later = [] { return install::RemoveFilesLater(); };
  return ops;
}

}  // namespace entry
