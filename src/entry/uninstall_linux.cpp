// The uninstall operations of the Linux program.
#include "entry/uninstall.h"

namespace entry {

UninstallOps uninstallOps() {
  // TODO: the install folder, dialogs and removal of the install package.
  return {};
}

}  // namespace entry
