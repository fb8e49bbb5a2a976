// Tasks of the start order whose work comes with the discovery, console,
// monitor, event and hook code. Each returns at once for now, so the start
// order is already the final one.
#include <algorithm>

#include "app/link.h"
#include "base/format.h"
#include "i18n/i18n.h"
#include "netx/codes.h"
#include "ui/ui.h"

namespace app {

void Node::defaultAutoStart() {
  // Acts only on a macOS node, which this program never is.
  if (o_.OS != "darwin") return;
}

}  // namespace app
