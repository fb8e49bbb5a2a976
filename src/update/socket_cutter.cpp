// The cutter's locking and order of steps, the same on every system; the
// socket calls themselves are in each system's own file.
#include "update/socket_cutter.h"

namespace update {

SocketCutter::~SocketCutter() {
  std::lock_guard lock(mu_);
  release();
}

void SocketCutter::Adopt(std::uintptr_t sock) {
  std::lock_guard lock(mu_);
  release();
  dup_ = duplicate(sock);
  if (cut_) shutdownHeld();
}

void SocketCutter::Cut() {
  std::lock_guard lock(mu_);
  cut_ = true;
  shutdownHeld();
}

void SocketCutter::release() {
  if (dup_ == kNone) return;
  closeSocket(dup_);
  dup_ = kNone;
}

void SocketCutter::shutdownHeld() {
  if (dup_ != kNone) shutdownBoth(dup_);
}

}  // namespace update
