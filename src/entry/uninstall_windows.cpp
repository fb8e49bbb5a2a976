// The uninstall's folder removal step on Windows.
#include "app/files/staging.h"
#include "app/once/once_dir.h"
#include "entry/uninstall.h"
#include "install/install.h"

namespace entry {

// The uninstaller itself runs from the install folder: the folder goes
// once this program has ended. The files received from other computers
// that were staged in the temporary folder (a peer's program file among
// them) go with it: every copy has been stopped by now, and nothing of
// this program is left to use them. Links in there are removed as links.
base::Result<void> removeInstallFolder() {
  app::once::RemoveOnceDir(app::files::DefaultStagingRoot());
  return install::RemoveFilesLater();
}

}  // namespace entry
