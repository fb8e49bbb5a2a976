// The uninstall operations of the Windows program.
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
  // The uninstaller itself runs from the install folder: the folder goes
  // once this program has ended.
  ops.remove_files_later = [] { return install::RemoveFilesLater(); };
  return ops;
}

}  // namespace entry
