// The uninstall operations of the Linux program.
#include "main/uninstall.h"

namespace entry {

UninstallOps uninstallOps() {
  // TODO: the install folder, dialogs and removal of the install package.
  return {};
}

}  // namespace entry
