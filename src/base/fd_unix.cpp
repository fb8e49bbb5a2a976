#include <unistd.h>

#include <cerrno>

#include "base/fd.h"

namespace base {

void Fd::Reset(int fd) noexcept {
  const int old = fd_;
  fd_ = fd;
  // Not retried on EINTR: the descriptor is gone either way (see fd.h).
  if (old >= 0) ::close(old);
}

Result<void> Fd::Close() {
  const int old = Release();
  if (old < 0) return {};
  if (::close(old) != 0) return Fail(Error::FromSyscall("close", errno));
  return {};
}

}  // namespace base
