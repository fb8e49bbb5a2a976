// The interface list from getifaddrs().
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "base/scope_guard.h"
#include "netx/udp.h"

namespace netx {
namespace {

// An IPv4 address, also when written in IPv6 form (::ffff:a.b.c.d).
std::optional<Ip4> AsIp4(const sockaddr* sa) {
  if (sa == nullptr) return std::nullopt;
  Ip4 ip{};
  if (sa->sa_family == AF_INET) {
    std::memcpy(ip.data(), &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, 4);
    return ip;
  }
  if (sa->sa_family == AF_INET6) {
    const in6_addr& a6 = reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr;
    if (!IN6_IS_ADDR_V4MAPPED(&a6)) return std::nullopt;
    std::memcpy(ip.data(), &a6.s6_addr[12], 4);
    return ip;
  }
  return std::nullopt;
}

}  // namespace

base::Result<std::vector<Interface>> Interfaces() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return base::Fail(base::Error::FromSyscall("getifaddrs", errno));
  base::ScopeExit free_list([list] { freeifaddrs(list); });
  std::vector<Interface> out;
  for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    if (it->ifa_name == nullptr) continue;
    Interface* iface = nullptr;
    for (Interface& i : out) {
      if (i.name == it->ifa_name) iface = &i;
    }
    if (iface == nullptr) {
      out.emplace_back();
      iface = &out.back();
      iface->name = it->ifa_name;
      iface->up = (it->ifa_flags & IFF_UP) != 0;
      iface->broadcast = (it->ifa_flags & IFF_BROADCAST) != 0;
      iface->loopback = (it->ifa_flags & IFF_LOOPBACK) != 0;
    }
    std::optional<Ip4> ip = AsIp4(it->ifa_addr);
    if (!ip) continue;
    Interface::Addr addr;
    addr.ip = *ip;
    // Only a netmask of the address's own 4-byte form counts.
    if (it->ifa_netmask != nullptr && it->ifa_netmask->sa_family == AF_INET) addr.mask = AsIp4(it->ifa_netmask);
    iface->addrs.push_back(addr);
  }
  return out;
}

}  // namespace netx
