#include "proto/json_fields.h"

#include <limits>

#include "proto/proto_errors.h"

namespace proto::json {
namespace {

// Whether the brackets of `text` nest deeper than kMaxDepth (strings are
// skipped, escapes included). Bounds the parser's and the value's depth, so
// no record can exhaust the stack however it is nested.
bool TooDeep(std::string_view text) {
  int depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

}  // namespace

base::Error BadRecord(std::string_view record, std::string_view detail) {
  std::string text = ErrBadFrame().Text();
  text += ": ";
  text += record;
  text += ": ";
  text += detail;
  return base::Error::Wrap(std::move(text), ErrBadFrame());
}

std::string Dump(const OrderedJson& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

OrderedJson FromRect(const geom::Rect& r) {
  OrderedJson o = OrderedJson::object();
  o["x"] = r.x;
  o["y"] = r.y;
  o["w"] = r.w;
  o["h"] = r.h;
  return o;
}

OrderedJson FromRects(const std::vector<geom::Rect>& rects) {
  OrderedJson a = OrderedJson::array();
  for (const geom::Rect& r : rects) a.push_back(FromRect(r));
  return a;
}

OrderedJson FromMove(const geom::MonitorMove& m) {
  OrderedJson o = OrderedJson::object();
  o["from"] = FromRect(m.from);
  o["x"] = m.x;
  o["y"] = m.y;
  return o;
}

base::Result<Json> ParseObject(std::string_view text, std::string_view record) {
  if (TooDeep(text)) return base::Fail(BadRecord(record, "nested too deep"));
  Json v = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (v.is_discarded()) return base::Fail(BadRecord(record, "not JSON"));
  if (!v.is_object()) return base::Fail(BadRecord(record, "not an object"));
  return v;
}

bool ToInt64(const Json& v, int64_t& out) {
  if (v.is_number_unsigned()) {
    const auto u = v.get_ref<const Json::number_unsigned_t&>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
    out = static_cast<int64_t>(u);
    return true;
  }
  if (v.is_number_integer()) {
    out = v.get_ref<const Json::number_integer_t&>();
    return true;
  }
  return false;  // fractions, exponents, texts and the rest
}

namespace {

bool ToInt32(const Json& v, int32_t& out) {
  int64_t n = 0;
  if (!ToInt64(v, n) || n < std::numeric_limits<int32_t>::min() || n > std::numeric_limits<int32_t>::max()) {
    return false;
  }
  out = static_cast<int32_t>(n);
  return true;
}

// Reads an optional int32 member of a nested object.
bool Member32(const Json& obj, const char* key, int32_t& out) {
  const auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  return ToInt32(*it, out);
}

}  // namespace

bool ToRect(const Json& v, geom::Rect& out) {
  geom::Rect r;
  if (v.is_null()) {
    out = r;
    return true;
  }
  if (!v.is_object()) return false;
  if (!Member32(v, "x", r.x) || !Member32(v, "y", r.y) || !Member32(v, "w", r.w) || !Member32(v, "h", r.h)) {
    return false;
  }
  out = r;
  return true;
}

const Json* Fields::Find(const char* key) const {
  if (!ok()) return nullptr;  // keep the first failure
  const auto it = obj_.find(key);
  if (it == obj_.end() || it->is_null()) return nullptr;
  return &*it;
}

void Fields::Fail(std::string_view key, std::string_view why) {
  if (!ok()) return;
  bad_key_ = key;
  why_ = why;
}

void Fields::Text(const char* key, std::string& out) {
  const Json* v = Find(key);
  if (v == nullptr) return;
  if (!v->is_string()) return Fail(key, "not a text");
  out = v->get_ref<const std::string&>();
}

void Fields::Text(const char* key, std::optional<std::string>& out) {
  const Json* v = Find(key);
  if (v == nullptr) return;
  if (!v->is_string()) return Fail(key, "not a text");
  out = v->get_ref<const std::string&>();
}

void Fields::Bool(const char* key, bool& out) {
  const Json* v = Find(key);
  if (v == nullptr) return;
  if (!v->is_boolean()) return Fail(key, "not a bool");
  out = v->get<bool>();
}

void Fields::Bool(const char* key, std::optional<bool>& out) {
  const Json* v = Find(key);
  if (v == nullptr) return;
  if (!v->is_boolean()) return Fail(key, "not a bool");
  out = v->get<bool>();
}

void Fields::Int(const char* key, int64_t& out) {
  const Json* v = Find(key);
  if (v == nullptr) return;
  if (!ToInt64(*v, out)) Fail(key, "not a 64-bit integer");
}

void Fields::Int(const char* key, int& out, int64_t lo, int64_t hi) {
  const Json* v = Find(key);
  if (v == nullptr) return;
  int64_t n = 0;
  if (!ToInt64(*v, n) || n < lo || n > hi) return Fail(key, "integer out of range");
  out = static_cast<int>(n);
}

void Fields::Rects(const char* key, std::vector<geom::Rect>& out) {
  const Json* v = Find(key);
  if (v == nullptr) return;
  if (!v->is_array()) return Fail(key, "not a list");
  std::vector<geom::Rect> rects;
  rects.reserve(v->size());
  for (const Json& e : *v) {
    geom::Rect r;
    if (!ToRect(e, r)) return Fail(key, "bad rectangle");
    rects.push_back(r);
  }
  out = std::move(rects);
}

void Fields::Moves(const char* key, std::vector<geom::MonitorMove>& out) {
  Objects(key, out, [](Fields& f, geom::MonitorMove& m) {
    const Json* from = f.Find("from");
    if (from != nullptr && !ToRect(*from, m.from)) return f.Fail("from", "bad rectangle");
    int x = 0;
    int y = 0;
    f.Int("x", x, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
    f.Int("y", y, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
    m.x = x;
    m.y = y;
  });
}

base::Result<void> Fields::Done() const {
  if (ok()) return {};
  std::string detail = bad_key_;
  detail += ": ";
  detail += why_;
  return base::Fail(BadRecord(record_, detail));
}

}  // namespace proto::json
