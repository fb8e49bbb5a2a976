#include "netx/fair_slots.h"

#include "base/utf8.h"
#include "netx/socket.h"

namespace netx {

std::string CanonicalIP(std::string_view address) {
  std::string host = HostOf(address);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const std::string lower = base::utf8::LowerASCII(host);
  for (std::string_view prefix : {"::ffff:", "0:0:0:0:0:ffff:"}) {
    if (!std::string_view(lower).starts_with(prefix)) continue;
    std::string_view rest = std::string_view(lower).substr(prefix.size());
    // Only the dotted form: "::ffff:1.2.3.4".
    if (rest.find('.') != std::string_view::npos && rest.find(':') == std::string_view::npos) return std::string(rest);
  }
  return lower;
}

uint64_t FairSlots::Add(const std::string& address, std::stop_source stop, std::vector<std::stop_source>& drop) {
  if (auto it = by_address_.find(address); it != by_address_.end() && it->second.size() >= per_address_) {
    dropOldest(address, drop);
  }
  if (entries_.size() >= total_) {
    // The address holding the most gives way; among equals the one whose
    // connection is oldest, so a steady stream cannot pin a newcomer.
    const std::string* most = nullptr;
    size_t held = 0;
    uint64_t oldest = 0;
    for (const auto& [addr, tickets] : by_address_) {
      if (tickets.size() > held || (tickets.size() == held && *tickets.begin() < oldest)) {
        most = &addr;
        held = tickets.size();
        oldest = *tickets.begin();
      }
    }
    if (most != nullptr) dropOldest(std::string(*most), drop);
  }
  const uint64_t ticket = next_++;
  entries_[ticket] = Entry{address, std::move(stop)};
  by_address_[address].insert(ticket);
  return ticket;
}

void FairSlots::dropOldest(const std::string& address, std::vector<std::stop_source>& drop) {
  auto it = by_address_.find(address);
  if (it == by_address_.end() || it->second.empty()) return;
  const uint64_t ticket = *it->second.begin();
  drop.push_back(entries_[ticket].stop);
  Remove(ticket);
}

void FairSlots::Remove(uint64_t ticket) {
  auto it = entries_.find(ticket);
  if (it == entries_.end()) return;
  auto addr = by_address_.find(it->second.address);
  if (addr != by_address_.end()) {
    addr->second.erase(ticket);
    if (addr->second.empty()) by_address_.erase(addr);
  }
  entries_.erase(it);
}

}  // namespace netx
