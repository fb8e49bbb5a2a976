// The uninstall's folder removal step on Windows.
#include "entry/uninstall.h"
#include "install/install.h"

namespace entry {

// The uninstaller itself runs from the install folder: the folder goes
// once this program has ended.
base::Result<void> removeInstallFolder() { return install::RemoveFilesLater(); }

}  // namespace entry
