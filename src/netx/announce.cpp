#include "netx/announce.h"

#include <limits>
#include <nlohmann/json.hpp>
#include <vector>

namespace netx {
namespace {

using Json = nlohmann::ordered_json;

base::Error BadRecord() { return base::Error("discovery: malformed reply"); }

bool GetText(const Json& obj, const char* key, std::string* out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  *out = it->get<std::string>();
  return true;
}

template <class T>
bool GetInt(const Json& obj, const char* key, T* out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (it->is_number_unsigned()) {
    auto v = it->get<uint64_t>();
    if (v > static_cast<uint64_t>(std::numeric_limits<T>::max())) return false;
    *out = static_cast<T>(v);
    return true;
  }
  if (it->is_number_integer()) {
    auto v = it->get<int64_t>();
    if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) return false;
    *out = static_cast<T>(v);
    return true;
  }
  return false;
}

}  // namespace

std::string MarshalAnnounce(const Announce& a) {
  Json j;
  j["app"] = a.app;
  j["id"] = a.id;
  j["name"] = a.name;
  j["port"] = a.port;
  j["version"] = a.version;
  j["proto"] = a.proto;
  j["os"] = a.os;
  j["group"] = a.group;
  j["started"] = a.started;
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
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
  try {
    Json j = Json::parse(json.begin(), json.end(), nullptr, /*allow_exceptions=*/false);
    if (j.is_discarded() || !j.is_object()) return base::Fail(BadRecord());
    Announce a;
    bool ok = GetText(j, "app", &a.app) && GetText(j, "id", &a.id) && GetText(j, "name", &a.name) &&
              GetInt(j, "port", &a.port) && GetText(j, "version", &a.version) && GetInt(j, "proto", &a.proto) &&
              GetText(j, "os", &a.os) && GetText(j, "group", &a.group) && GetInt(j, "started", &a.started);
    if (!ok) return base::Fail(BadRecord());
    return a;
  } catch (const std::exception&) {
    return base::Fail(BadRecord());
  }
}

}  // namespace netx
