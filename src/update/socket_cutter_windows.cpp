// Windows sockets are duplicated through their protocol information, which
// names the same connection; a shutdown through the duplicate ends the
// client's waits on the original.
#include <windows.h>
#include <winsock2.h>

#include "update/socket_cutter.h"

namespace update {

std::uintptr_t SocketCutter::duplicate(std::uintptr_t sock) {
  WSAPROTOCOL_INFOW info{};
  if (::WSADuplicateSocketW(static_cast<SOCKET>(sock), ::GetCurrentProcessId(), &info) != 0) return kNone;
  const SOCKET dup =
      ::WSASocketW(FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, &info, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  return dup != INVALID_SOCKET ? static_cast<std::uintptr_t>(dup) : kNone;
}

void SocketCutter::shutdownBoth(std::uintptr_t sock) { ::shutdown(static_cast<SOCKET>(sock), SD_BOTH); }

void SocketCutter::closeSocket(std::uintptr_t sock) { ::closesocket(static_cast<SOCKET>(sock)); }

}  // namespace update
