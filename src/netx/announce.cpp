#include "netx/announce.h"

#include <cstdint>
#include <limits>
#include <vector>

#include "base/try.h"
#include "proto/json_fields.h"

namespace netx {

using proto::json::OrderedJson;

std::string MarshalAnnounce(const Announce& a) {
  OrderedJson j = OrderedJson::object();
  j["app"] = a.app;
  j["id"] = a.id;
  j["name"] = a.name;
  j["port"] = a.port;
  j["version"] = a.version;
  j["proto"] = a.proto;
  j["os"] = a.os;
  j["group"] = a.group;
  j["started"] = a.started;
  return proto::json::Dump(j);
}

std::string MarshalAnnounceCapped(const Announce& a) {
  std::string text = MarshalAnnounce(a);
  if (text.size() <= kMaxAnnounce) return text;
  // The longest prefix of the name, cut between characters, that fits. A
  // character can take one to six bytes once escaped, so search rather than
  // estimate.
  std::vector<size_t> cuts{0};
  for (size_t i = 1; i <= a.name.size(); ++i) {
    if (i == a.name.size() || (static_cast<unsigned char>(a.name[i]) & 0xC0) != 0x80) cuts.push_back(i);
  }
  Announce cut = a;
  size_t lo = 0, hi = cuts.size() - 1;  // cuts[lo] fits (or is empty); cuts[hi] does not
  while (hi - lo > 1) {
    size_t mid = lo + (hi - lo) / 2;
    cut.name = a.name.substr(0, cuts[mid]);
    if (MarshalAnnounce(cut).size() <= kMaxAnnounce) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  cut.name = a.name.substr(0, cuts[lo]);
  return MarshalAnnounce(cut);
}

base::Result<Announce> ParseAnnounce(std::string_view json) {
  // Discovery replies use the same JSON rules as the link's records: exact
  // types, checked ranges, bounded nesting, nothing thrown.
  auto obj = TRY(proto::json::ParseObject(json, "Announce"));
  Announce a;
  proto::json::Fields f(obj, "Announce");
  f.Text("app", a.app);
  f.Text("id", a.id);
  f.Text("name", a.name);
  f.Int("port", a.port, 0, 65535);
  f.Text("version", a.version);
  f.Int("proto", a.proto, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
  f.Text("os", a.os);
  f.Text("group", a.group);
  f.Int("started", a.started);
  TRY(f.Done());
  return a;
}

}  // namespace netx
