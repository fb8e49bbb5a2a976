#include <unistd.h>

#include <climits>

#include "entry/defaults.h"

namespace entry {

std::string systemHostname() {
  char buf[HOST_NAME_MAX + 1] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return {};
  return buf;
}

}  // namespace entry
