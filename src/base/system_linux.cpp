#include <sys/eventfd.h>

#include <cerrno>

#include "base/system.h"

namespace base::system {

Result<Fd> EventFd(unsigned initial, int flags) {
  const int fd = ::eventfd(initial, flags);
  if (fd < 0) return Fail(Error::FromSyscall("eventfd", errno));
  return Fd(fd);
}

}  // namespace base::system
