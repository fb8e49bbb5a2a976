#include "base/check.h"

#include <cstdio>
#include <cstdlib>

namespace base::detail {

void CheckFailed(const char* file, int line, const char* condition) {
  // Plain stdio: the check may fire anywhere, also while a lock is held or
  // the log is half set up, so nothing here may allocate or lock ours.
  std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, condition);
  std::fflush(stderr);
  std::abort();
}

}  // namespace base::detail
