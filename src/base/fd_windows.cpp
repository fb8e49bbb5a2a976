// Descriptors of the C library on Windows: the program keeps POSIX-style
// descriptors for files and standard streams there too.
#include <io.h>

#include <cerrno>

#include "base/fd.h"

namespace base {

void Fd::Reset(int fd) noexcept {
  const int old = fd_;
  fd_ = fd;
  if (old >= 0) ::_close(old);
}

Result<void> Fd::Close() {
  const int old = Release();
  if (old < 0) return {};
  if (::_close(old) != 0) return Fail(Error::FromSyscall("close", errno));
  return {};
}

}  // namespace base
