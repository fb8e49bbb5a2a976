// The uninstall's folder removal step on Linux.
#include "entry/uninstall.h"
#include "install/install.h"

namespace entry {

// The install folder holds no running program once the running copy has
// quit, so it can go at once.
base::Result<void> removeInstallFolder() { return install::RemoveFilesLater(); }

}  // namespace entry
