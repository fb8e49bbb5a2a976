// Reading and writing the fields of the JSON records, shared by the link's
// records and the discovery reply.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "geom/monitor_move.h"
#include "geom/rect.h"

namespace proto::json {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Deepest nesting accepted in a record; the deepest record needs 4 levels,
// the rest leaves room for keys of newer versions.
inline constexpr int kMaxDepth = 32;

// Compact JSON text; invalid UTF-8 in texts becomes U+FFFD.
std::string Dump(const OrderedJson& value);

OrderedJson FromRect(const geom::Rect& r);
// A list that is written even when empty.
OrderedJson FromRects(const std::vector<geom::Rect>& rects);
OrderedJson FromMove(const geom::MonitorMove& m);

// kErrBadFrame for a record that does not parse, with the reason.
base::Error BadRecord(std::string_view record, std::string_view detail);

// Parses `text`, which must be one JSON object, without throwing. Refuses
// nesting deeper than kMaxDepth before the parser sees it.
[[nodiscard]] base::Result<Json> ParseObject(std::string_view text, std::string_view record);

// Reads the fields of one record object. Each call leaves `out` unchanged
// when the key is absent or null and otherwise checks type and range; the
// first failure is kept and reported by Done(). Never throws.
class Fields {
 public:
  Fields(const Json& obj, std::string_view record) : obj_(obj), record_(record) {}

  void Text(const char* key, std::string& out);
  void Text(const char* key, std::optional<std::string>& out);
  void Bool(const char* key, bool& out);
  void Bool(const char* key, std::optional<bool>& out);
  void Int(const char* key, int64_t& out);
  void Int(const char* key, int& out, int64_t lo, int64_t hi);
  void Rects(const char* key, std::vector<geom::Rect>& out);
  void Moves(const char* key, std::vector<geom::MonitorMove>& out);
  // A list of objects read one by one; null elements are read as empty
  // objects.
  template <class T, class F>
  void Objects(const char* key, std::vector<T>& out, F&& read_one);

  // The first failure as kErrBadFrame, naming the record and the key.
  [[nodiscard]] base::Result<void> Done() const;

  // Marks the record as failed at `key`.
  void Fail(std::string_view key, std::string_view why);
  bool ok() const { return bad_key_.empty(); }

 private:
  const Json* Find(const char* key) const;

  const Json& obj_;
  std::string_view record_;
  std::string bad_key_;
  std::string why_;
};

// Value checks shared with nested objects.
bool ToInt64(const Json& v, int64_t& out);
bool ToRect(const Json& v, geom::Rect& out);

template <class T, class F>
void Fields::Objects(const char* key, std::vector<T>& out, F&& read_one) {
  const Json* v = Find(key);
  if (v == nullptr) return;
  if (!v->is_array()) return Fail(key, "not a list");
  std::vector<T> items;
  items.reserve(v->size());
  for (const Json& e : *v) {
    T item{};
    if (!e.is_null()) {
      if (!e.is_object()) return Fail(key, "element not an object");
      Fields inner(e, record_);
      read_one(inner, item);
      if (!inner.ok()) return Fail(std::string(key) + "." + inner.bad_key_, inner.why_);
    }
    items.push_back(std::move(item));
  }
  out = std::move(items);
}

}  // namespace proto::json
