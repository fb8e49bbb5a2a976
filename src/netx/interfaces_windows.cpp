// The interface list from GetAdaptersAddresses.
#include <winsock2.h>
// After winsock2.h, which they need.
#include <iphlpapi.h>
#include <ws2tcpip.h>

#include <cstring>
#include <vector>

#include "base/try.h"
#include "base/win_text.h"
#include "netx/net_util_windows.h"
#include "netx/udp.h"

namespace netx {
namespace {

Ip4 MaskOf(unsigned prefix) {
  const uint32_t bits = prefix == 0 ? 0 : prefix >= 32 ? 0xFFFFFFFFu : ~((1u << (32 - prefix)) - 1);
  return Ip4{static_cast<uint8_t>(bits >> 24), static_cast<uint8_t>(bits >> 16), static_cast<uint8_t>(bits >> 8),
             static_cast<uint8_t>(bits)};
}

}  // namespace

base::Result<std::vector<Interface>> Interfaces() {
  TRY(EnsureWinsock());
  constexpr ULONG kFlags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buf;
  ULONG r = ERROR_BUFFER_OVERFLOW;
  // The list may grow between the calls; a few tries are enough.
  for (int tries = 0; tries < 4 && r == ERROR_BUFFER_OVERFLOW; ++tries) {
    buf.resize(size);
    r = ::GetAdaptersAddresses(AF_INET, kFlags, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()), &size);
  }
  std::vector<Interface> out;
  if (r == ERROR_NO_DATA) return out;
  if (r != ERROR_SUCCESS) return base::Fail(base::Error("GetAdaptersAddresses: " + base::win::ErrorText(r)));
  for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()); a != nullptr; a = a->Next) {
    Interface iface;
    iface.name = a->FriendlyName != nullptr ? base::win::Narrow(a->FriendlyName) : std::string(a->AdapterName);
    iface.up = a->OperStatus == IfOperStatusUp;
    iface.loopback = a->IfType == IF_TYPE_SOFTWARE_LOOPBACK;
    // Every IPv4 interface but loopback and point-to-point links can broadcast.
    iface.broadcast = !iface.loopback && a->IfType != IF_TYPE_PPP && a->IfType != IF_TYPE_TUNNEL;
    for (auto* u = a->FirstUnicastAddress; u != nullptr; u = u->Next) {
      const sockaddr* sa = u->Address.lpSockaddr;
      if (sa == nullptr || sa->sa_family != AF_INET) continue;
      Interface::Addr addr;
      std::memcpy(addr.ip.data(), &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, 4);
      if (u->OnLinkPrefixLength <= 32) addr.mask = MaskOf(u->OnLinkPrefixLength);
      iface.addrs.push_back(addr);
    }
    out.push_back(std::move(iface));
  }
  return out;
}

}  // namespace netx
