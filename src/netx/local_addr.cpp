// This computer's own IPv4 addresses and broadcast targets.
#include "netx/discovery.h"

namespace netx {

std::vector<Udp4Addr> broadcastTargetsOf(const std::vector<Interface>* ifaces, int port) {
  std::vector<Udp4Addr> out;
  const auto p = static_cast<uint16_t>(port);
  out.push_back(Udp4Addr{{255, 255, 255, 255}, p});
  if (ifaces == nullptr) return out;
  for (const Interface& iface : *ifaces) {
    if (!iface.up || !iface.broadcast || iface.loopback) continue;
    for (const Interface::Addr& a : iface.addrs) {
      if (!a.mask) continue;
      Udp4Addr target{{}, p};
      for (int i = 0; i < 4; ++i) target.ip[i] = static_cast<uint8_t>(a.ip[i] | ~(*a.mask)[i]);
      out.push_back(target);
    }
  }
  return out;
}

std::vector<Udp4Addr> broadcastTargets(int port) {
  auto ifaces = Interfaces();
  return broadcastTargetsOf(ifaces ? &*ifaces : nullptr, port);
}

std::vector<std::string> LocalIPv4sOf(const std::vector<Interface>& ifaces) {
  std::vector<std::string> out;
  for (const Interface& iface : ifaces) {
    if (!iface.up || iface.loopback) continue;
    for (const Interface::Addr& a : iface.addrs) {
      if (a.ip[0] == 169 && a.ip[1] == 254) continue;  // link-local
      out.push_back(Udp4Addr{a.ip, 0}.IP() + "  (" + iface.name + ")");
    }
  }
  return out;
}

std::vector<std::string> LocalIPv4s() {
  auto ifaces = Interfaces();
  if (!ifaces) return {};
  return LocalIPv4sOf(*ifaces);
}

std::string PrimaryIPv4() {
  // A documentation address: connecting a UDP socket only asks for the route.
  if (auto ip = SourceToward(Udp4Addr{{192, 0, 2, 1}, 9}); ip && *ip != Ip4{0, 0, 0, 0}) return Udp4Addr{*ip, 0}.IP();
  std::vector<std::string> local = LocalIPv4s();
  if (!local.empty()) {
    const std::string& first = local.front();
    return first.substr(0, first.find(' '));
  }
  return "127.0.0.1";
}

}  // namespace netx
