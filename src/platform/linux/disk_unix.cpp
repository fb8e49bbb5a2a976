#include "platform/linux/disk_unix.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <limits>

namespace platform {

std::pair<std::uint64_t, bool> DiskFree(const std::string& folder) {
  struct statvfs st {};
  int rc;
  do {
    rc = statvfs(folder.c_str(), &st);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return {0, false};
  std::uint64_t bytes = 0;
  if (__builtin_mul_overflow(static_cast<std::uint64_t>(st.f_bavail), static_cast<std::uint64_t>(st.f_frsize), &bytes)) {
    bytes = std::numeric_limits<std::uint64_t>::max();
  }
  return {bytes, true};
}

}  // namespace platform
