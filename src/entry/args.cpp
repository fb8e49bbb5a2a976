#include "entry/args.h"

#include <charconv>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace entry {

namespace {

std::optional<bool> parseBool(std::string_view s) {
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (s == t) return true;
  }
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (s == f) return false;
  }
  return std::nullopt;
}

// The -port value: a decimal integer, at most 65535. Zero and negative
// values mean "no port given" (a script may pass 0), so they give 0 instead
// of an error; only a port above 0 is ever used.
std::optional<int> parsePort(std::string_view s) {
  if (!s.empty() && s[0] == '+') {
    s.remove_prefix(1);
    if (!s.empty() && s[0] == '-') return std::nullopt;
  }
  int64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  if (v > 65535) return std::nullopt;
  return v > 0 ? static_cast<int>(v) : 0;
}

struct FlagDef {
  std::string_view name;
  bool is_bool;
  // Takes the value; false when it does not fit.
  std::function<bool(Flags&, std::string_view)> set;
};

const std::vector<FlagDef>& flagDefs() {
  auto on_off = [](bool Flags::*field) {
    return [field](Flags& f, std::string_view v) {
      auto b = parseBool(v);
      if (!b) return false;
      f.*field = *b;
      return true;
    };
  };
  static const std::vector<FlagDef> defs = {
      {"config", false,
       [](Flags& f, std::string_view v) {
         f.config = std::string(v);
         f.has_config = true;
         return true;
       }},
      {"port", false,
       [](Flags& f, std::string_view v) {
         auto p = parsePort(v);
         if (!p) return false;
         f.port = *p;
         return true;
       }},
      {"dry", true, on_off(&Flags::dry)},
      {"console", true, on_off(&Flags::console)},
      {"browser", true, on_off(&Flags::browser)},
      {"tray", true, on_off(&Flags::tray)},
      {"pass", false,
       [](Flags& f, std::string_view v) {
         f.pass = std::string(v);
         return true;
       }},
      {"install", true, on_off(&Flags::install)},
      {"once", true, on_off(&Flags::once)},
  };
  return defs;
}

}  // namespace

ParsedArgs ParseArgs(const std::vector<std::string>& args) {
  ParsedArgs out;
  size_t i = 0;
  auto fail = [&](std::string why) {
    out.outcome = ParsedArgs::Outcome::kError;
    out.error = std::move(why);
    return out;
  };
  while (i < args.size()) {
    std::string_view s = args[i];
    if (s.size() < 2 || s[0] != '-') break;
    size_t dashes = 1;
    if (s[1] == '-') {
      dashes = 2;
      if (s.size() == 2) {  // "--" ends the flags
        ++i;
        break;
      }
    }
    std::string_view name = s.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') return fail("bad flag syntax: " + std::string(s));
    ++i;
    std::optional<std::string_view> value;
    if (auto eq = name.find('=', 1); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    const FlagDef* def = nullptr;
    for (const auto& d : flagDefs()) {
      if (d.name == name) def = &d;
    }
    if (def == nullptr) {
      if (name == "help" || name == "h") {
        out.outcome = ParsedArgs::Outcome::kHelp;
        return out;
      }
      return fail("flag provided but not defined: -" + std::string(name));
    }
    if (def->is_bool) {
      if (!def->set(out.flags, value.value_or("true"))) {
        return fail("invalid boolean value for -" + std::string(name));
      }
      continue;
    }
    if (!value) {
      if (i == args.size()) return fail("flag needs an argument: -" + std::string(name));
      value = args[i++];
    }
    if (!def->set(out.flags, *value)) return fail("invalid value for flag -" + std::string(name));
  }
  out.rest.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return out;
}

}  // namespace entry
