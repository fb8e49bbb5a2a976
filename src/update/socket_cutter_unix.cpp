#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "update/socket_cutter.h"

namespace update {

std::uintptr_t SocketCutter::duplicate(std::uintptr_t sock) {
  const int dup = ::fcntl(static_cast<int>(sock), F_DUPFD_CLOEXEC, 0);
  return dup >= 0 ? static_cast<std::uintptr_t>(dup) : kNone;
}

void SocketCutter::shutdownBoth(std::uintptr_t sock) { ::shutdown(static_cast<int>(sock), SHUT_RDWR); }

void SocketCutter::closeSocket(std::uintptr_t sock) { ::close(static_cast<int>(sock)); }

}  // namespace update
