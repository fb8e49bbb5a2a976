// The discovery records: the JSON reply a node sends to the query, and the
// peer a sweep reports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace netx {

// UDP port of discovery.
inline constexpr int DiscoveryPort = 24851;

// The query: exactly these 22 bytes in one datagram.
inline constexpr std::string_view kDiscoveryQuery = "KESTRELPASS-DISCOVER/1";
static_assert(kDiscoveryQuery.size() == 22);

// The sweep reads replies into a buffer of this size; longer replies are cut
// and then fail to parse, so a responder keeps its reply within it.
inline constexpr size_t kMaxAnnounce = 1024;

// A node's discovery reply. JSON keys in this order, none omitted.
struct Announce {
  std::string app;      // "kestrelpass"
  std::string id;       // node id
  std::string name;     // computer name
  int port = 0;         // peer port (TCP)
  std::string version;  // program version
  int proto = 0;        // protocol number
  std::string os;       // platform word
  std::string group;    // group id
  int64_t started = 0;  // Unix nanoseconds when the node started

  bool operator==(const Announce&) const = default;
};

// One discovered peer. addr is the reply's source IP and the announced port.
struct Found {
  std::string id;
  std::string name;
  std::string addr;
  std::string version;
  int proto = 0;
  std::string os;
  std::string group;
  int64_t started = 0;

  bool operator==(const Found&) const = default;
};

// The JSON text of a reply (invalid UTF-8 becomes U+FFFD).
std::string MarshalAnnounce(const Announce& a);

// The JSON text of a reply that fits in kMaxAnnounce bytes: when it would not,
// the name is cut at a character boundary until it does.
std::string MarshalAnnounceCapped(const Announce& a);

// Parses a reply. Unknown keys are ignored, null and missing keys leave their
// field empty; a wrong type or invalid JSON is an error.
[[nodiscard]] base::Result<Announce> ParseAnnounce(std::string_view json);

}  // namespace netx
