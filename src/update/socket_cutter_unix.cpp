#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "update/socket_cutter.h"

namespace update {

SocketCutter::~SocketCutter() {
  std::lock_guard lock(mu_);
  release();
}

void SocketCutter::Adopt(std::uintptr_t sock) {
  std::lock_guard lock(mu_);
  release();
  const int dup = ::fcntl(static_cast<int>(sock), F_DUPFD_CLOEXEC, 0);
  if (dup >= 0) dup_ = static_cast<std::uintptr_t>(dup);
  if (cut_) shutdownHeld();
}

void SocketCutter::Cut() {
  std::lock_guard lock(mu_);
  cut_ = true;
  shutdownHeld();
}

void SocketCutter::release() {
  if (dup_ == kNone) return;
  ::close(static_cast<int>(dup_));
  dup_ = kNone;
}

void SocketCutter::shutdownHeld() {
  if (dup_ != kNone) ::shutdown(static_cast<int>(dup_), SHUT_RDWR);
}

}  // namespace update
