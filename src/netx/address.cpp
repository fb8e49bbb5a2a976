#include <string>

#include "netx/socket.h"

namespace netx {

std::optional<std::pair<std::string, std::string>> SplitHostPort(std::string_view addr) {
  if (!addr.empty() && addr.front() == '[') {
    size_t close = addr.find(']');
    if (close == std::string_view::npos || close + 1 >= addr.size() || addr[close + 1] != ':') return std::nullopt;
    return std::pair(std::string(addr.substr(1, close - 1)), std::string(addr.substr(close + 2)));
  }
  size_t colon = addr.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  // A bare IPv6 address has several colons and no port.
  if (addr.find(':') != colon) return std::nullopt;
  return std::pair(std::string(addr.substr(0, colon)), std::string(addr.substr(colon + 1)));
}

std::string HostOf(std::string_view addr) {
  auto parts = SplitHostPort(addr);
  return parts ? parts->first : std::string(addr);
}

}  // namespace netx
