#include "entry/args.h"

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

// A decimal port number, 1 to 65535.
std::optional<int> parsePort(std::string_view s) {
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i == s.size()) return std::nullopt;
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    v = v * 10 + (s[i] - '0');
    if (v > 65535) return std::nullopt;
  }
  if (negative || v < 1) return std::nullopt;
  return static_cast<int>(v);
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
