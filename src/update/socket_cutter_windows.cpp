// Windows sockets are duplicated through their protocol information, which
// names the same connection; a shutdown through the duplicate ends the
// client's waits on the original.
#include <windows.h>
#include <winsock2.h>

#include "update/socket_cutter.h"

namespace update {

SocketCutter::~SocketCutter() {
  std::lock_guard lock(mu_);
  release();
}

void SocketCutter::Adopt(std::uintptr_t sock) {
  std::lock_guard lock(mu_);
  release();
  WSAPROTOCOL_INFOW info{};
  if (::WSADuplicateSocketW(static_cast<SOCKET>(sock), ::GetCurrentProcessId(), &info) == 0) {
    const SOCKET dup =
        ::WSASocketW(FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, &info, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (dup != INVALID_SOCKET) dup_ = static_cast<std::uintptr_t>(dup);
  }
  if (cut_) shutdownHeld();
}

void SocketCutter::Cut() {
  std::lock_guard lock(mu_);
  cut_ = true;
  shutdownHeld();
}

void SocketCutter::release() {
  if (dup_ == kNone) return;
  ::closesocket(static_cast<SOCKET>(dup_));
  dup_ = kNone;
}

void SocketCutter::shutdownHeld() {
  if (dup_ != kNone) ::shutdown(static_cast<SOCKET>(dup_), SD_BOTH);
}

}  // namespace update
