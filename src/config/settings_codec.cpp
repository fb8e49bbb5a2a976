#include "config/settings_codec.h"

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>

#include "base/format.h"
#include "i18n/i18n.h"

namespace config::detail {
namespace {

using Json = nlohmann::ordered_json;

enum class Omit { kNever, kWhenEmpty };

// Every field with its key, in file order. One list serves both directions.
template <class C, class V>
void eachField(C& c, V&& v) {
  v("id", c.id, Omit::kNever);
  v("name", c.name, Omit::kNever);
  v("port", c.port, Omit::kNever);
  v("pair_code", c.pair_code, Omit::kWhenEmpty);
  v("group_id", c.group_id, Omit::kWhenEmpty);
  v("group_key", c.group_key, Omit::kWhenEmpty);
  v("auto_update", c.auto_update, Omit::kWhenEmpty);
  v("updated_to", c.updated_to, Omit::kWhenEmpty);
  v("hotfix_to", c.hotfix_to, Omit::kWhenEmpty);
  v("hotfix_skip", c.hotfix_skip, Omit::kWhenEmpty);
  v("auto_connect", c.auto_connect, Omit::kWhenEmpty);
  v("control_others", c.control_others, Omit::kWhenEmpty);
  v("allow_remote", c.allow_remote, Omit::kWhenEmpty);
  v("clip_share", c.clip_share, Omit::kWhenEmpty);
  v("cursor_key", c.cursor_key, Omit::kWhenEmpty);
  v("cursor_mod", c.cursor_mod, Omit::kWhenEmpty);
  v("cursor_hotkey", c.cursor_hotkey, Omit::kWhenEmpty);
  v("shutdown_peers_time", c.shutdown_peers_time, Omit::kWhenEmpty);
  v("shutdown_peers", c.shutdown_peers, Omit::kWhenEmpty);
  v("drag_files", c.drag_files, Omit::kWhenEmpty);
  v("keep_peers_awake", c.keep_peers_awake, Omit::kWhenEmpty);
  v("keep_awake_set", c.keep_awake_set, Omit::kWhenEmpty);
  v("auto_start_set", c.auto_start_set, Omit::kWhenEmpty);
  v("layout", c.layout, Omit::kWhenEmpty);
  v("layout_time", c.layout_time, Omit::kWhenEmpty);
  v("layout_set", c.layout_set, Omit::kWhenEmpty);
  v("peers", c.peers, Omit::kWhenEmpty);
  v("paused", c.paused, Omit::kWhenEmpty);
  v("blocked", c.blocked, Omit::kWhenEmpty);
  v("groups", c.groups, Omit::kWhenEmpty);
  v("peer_groups", c.peer_groups, Omit::kWhenEmpty);
  v("move_method", c.move_method, Omit::kWhenEmpty);
  v("mac_swap_ctrl_cmd", c.mac_swap_ctrl_cmd, Omit::kWhenEmpty);
  v("mac_hangul_key", c.mac_hangul_key, Omit::kWhenEmpty);
  v("mac_capslock_hangul", c.mac_capslock_hangul, Omit::kWhenEmpty);
  v("mac_scroll_invert", c.mac_scroll_invert, Omit::kWhenEmpty);
  v("mac_scroll_speed", c.mac_scroll_speed, Omit::kWhenEmpty);
}

// ---- Encoding ----

bool isEmpty(const std::string& v) { return v.empty(); }
bool isEmpty(int64_t v) { return v == 0; }
bool isEmpty(bool v) { return !v; }
bool isEmpty(const OnOff& v) { return !v.has_value(); }
template <class T>
bool isEmpty(const std::map<std::string, T>& v) {
  return v.empty();
}

Json toJson(const std::string& v) { return v; }
Json toJson(int64_t v) { return v; }
Json toJson(bool v) { return v; }
Json toJson(const OnOff& v) { return *v; }
Json toJson(const Peer& p) {
  Json out = Json::object();
  out["name"] = p.name;
  out["addr"] = p.addr;
  return out;
}
template <class T>
Json toJson(const std::map<std::string, T>& m) {
  Json out = Json::object();
  for (const auto& [key, value] : m) out[key] = toJson(value);
  return out;
}

// ---- Decoding ----

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& ch : out) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return out;
}

base::Error badValue(const std::string& where) { return i18n::Errf("%q 값의 형식이 올바르지 않습니다", where); }

// JSON null leaves a text, number or on/off as it is, and clears an optional
// on/off or a map.
base::Result<void> decode(const Json& j, const std::string& where, std::string& out) {
  if (j.is_null()) return {};
  if (!j.is_string()) return base::Fail(badValue(where));
  out = j.get<std::string>();
  return {};
}

base::Result<void> decode(const Json& j, const std::string& where, int64_t& out) {
  if (j.is_null()) return {};
  if (j.is_number_integer() && !j.is_number_unsigned()) {
    out = j.get<int64_t>();
    return {};
  }
  if (j.is_number_unsigned()) {
    uint64_t u = j.get<uint64_t>();
    if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      out = static_cast<int64_t>(u);
      return {};
    }
  }
  // Fractions, exponents, numbers beyond 64 bits, texts: not an integer.
  return base::Fail(badValue(where));
}

base::Result<void> decode(const Json& j, const std::string& where, bool& out) {
  if (j.is_null()) return {};
  if (!j.is_boolean()) return base::Fail(badValue(where));
  out = j.get<bool>();
  return {};
}

base::Result<void> decode(const Json& j, const std::string& where, OnOff& out) {
  if (j.is_null()) {
    out.reset();
    return {};
  }
  if (!j.is_boolean()) return base::Fail(badValue(where));
  out = j.get<bool>();
  return {};
}

base::Result<void> decode(const Json& j, const std::string& where, Peer& out) {
  if (j.is_null()) return {};
  if (!j.is_object()) return base::Fail(badValue(where));
  for (const auto& [key, value] : j.items()) {
    std::string lower = asciiLower(key);
    if (lower == "name") {
      if (auto r = decode(value, where + ".name", out.name); !r) return r;
    } else if (lower == "addr") {
      if (auto r = decode(value, where + ".addr", out.addr); !r) return r;
    }
  }
  return {};
}

// Entries are added to what the map holds, as a repeated key would.
template <class T>
base::Result<void> decode(const Json& j, const std::string& where, std::map<std::string, T>& out) {
  if (j.is_null()) {
    out.clear();
    return {};
  }
  if (!j.is_object()) return base::Fail(badValue(where));
  for (const auto& [key, value] : j.items()) {
    T element{};
    if (auto r = decode(value, where + "." + key, element); !r) return r;
    out[key] = std::move(element);
  }
  return {};
}

bool isHex4(std::string_view s) {
  if (s.size() < 4) return false;
  for (size_t i = 0; i < 4; ++i) {
    char ch = s[i];
    bool hex = (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
    if (!hex) return false;
  }
  return true;
}

unsigned hex4(std::string_view s) {
  return static_cast<unsigned>(std::stoul(std::string(s.substr(0, 4)), nullptr, 16));
}

// The JSON reader refuses a \u escape of half a surrogate pair; such text
// reads as U+FFFD instead, as invalid UTF-8 does.
std::string replaceLoneSurrogates(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  size_t i = 0;
  while (i < text.size()) {
    char ch = text[i];
    if (!in_string) {
      if (ch == '"') in_string = true;
      out += ch;
      ++i;
      continue;
    }
    if (ch == '"') {
      in_string = false;
      out += ch;
      ++i;
      continue;
    }
    if (ch != '\\' || i + 1 >= text.size()) {
      out += ch;
      ++i;
      continue;
    }
    if (text[i + 1] != 'u' || !isHex4(text.substr(i + 2))) {
      out.append(text.substr(i, 2));  // Any other escape; the reader judges it.
      i += 2;
      continue;
    }
    unsigned unit = hex4(text.substr(i + 2));
    bool high = unit >= 0xD800 && unit <= 0xDBFF;
    bool low = unit >= 0xDC00 && unit <= 0xDFFF;
    if (high && text.substr(i + 6).starts_with("\\u") && isHex4(text.substr(i + 8))) {
      unsigned next = hex4(text.substr(i + 8));
      if (next >= 0xDC00 && next <= 0xDFFF) {
        out.append(text.substr(i, 12));
        i += 12;
        continue;
      }
    }
    if (high || low) {
      out += "\\ufffd";
    } else {
      out.append(text.substr(i, 6));
    }
    i += 6;
  }
  return out;
}

// Line and column (both from 1, the column in characters) of a byte offset
// into valid UTF-8.
std::pair<int64_t, int64_t> position(std::string_view text, size_t offset) {
  offset = std::min(offset, text.size());
  int64_t line = 1, column = 1;
  for (size_t i = 0; i < offset; ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '\n') {
      ++line;
      column = 1;
    } else if ((byte & 0xC0) != 0x80) {
      ++column;
    }
  }
  return {line, column};
}

}  // namespace

base::Result<std::string> Encode(const Config& c) {
  std::string text;
  try {
    Json out = Json::object();
    eachField(c, [&out](const char* key, const auto& field, Omit omit) {
      if (omit == Omit::kWhenEmpty && isEmpty(field)) return;
      out[key] = toJson(field);
    });
    text = out.dump(2, ' ', false, Json::error_handler_t::replace);
  } catch (const std::exception& e) {
    return base::Fail(i18n::Errf("설정을 JSON으로 바꿀 수 없습니다: %s", e.what()));
  }
  // "<", ">" and "&" can only stand inside texts in the written JSON, so
  // escaping every one of them in the dump is exact.
  std::string escaped;
  escaped.reserve(text.size() + 1);
  for (char ch : text) {
    switch (ch) {
      case '<':
        escaped += "\\u003c";
        break;
      case '>':
        escaped += "\\u003e";
        break;
      case '&':
        escaped += "\\u0026";
        break;
      default:
        escaped += ch;
    }
  }
  escaped += '\n';
  return escaped;
}

base::Result<void> Decode(std::string_view raw, Config& c) {
  std::string text = replaceLoneSurrogates(base::ValidUtf8(raw));
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) {
    return base::Fail(i18n::Errf("파일이 비어 있습니다"));
  }
  Json doc;
  try {
    doc = Json::parse(text);
  } catch (const Json::parse_error& e) {
    // The reader counts from 1 and points just past the offending byte.
    auto [line, column] = position(text, e.byte > 0 ? e.byte - 1 : 0);
    return base::Fail(i18n::Errf("JSON 형식이 올바르지 않습니다(%d번째 줄, %d번째 글자)", line, column));
  } catch (const std::exception&) {
    // A number too large for the reader, for one.
    return base::Fail(i18n::Errf("JSON 형식이 올바르지 않습니다"));
  }
  if (doc.is_null()) return {};  // "null" holds no setting at all.
  if (!doc.is_object()) return base::Fail(i18n::Errf("설정 파일이 JSON 객체가 아닙니다"));

  // Keys apply in the order they first appear; a key repeated in the very
  // same spelling keeps its last value.
  for (const auto& [key, value] : doc.items()) {
    std::string lower = asciiLower(key);
    base::Result<void> result;
    eachField(c, [&](const char* name, auto& field, Omit) {
      if (lower == name) result = decode(value, name, field);
    });
    if (!result) return result;
  }
  return {};
}

}  // namespace config::detail
