// The choices of the cursor-return hotkey.
#include "app/health/hotkey_choices.h"

#include "keymap/lookup.h"

namespace app::health {

const HotkeyKey* FindHotkeyKey(std::string_view value) {
  for (const HotkeyKey& k : kHotkeyKeys) {
    if (k.value == value) return &k;
  }
  return nullptr;
}

const HotkeyMod* FindHotkeyMod(std::string_view value) {
  for (const HotkeyMod& m : kHotkeyMods) {
    if (m.value == value) return &m;
  }
  return nullptr;
}

bool HotkeyKeyAllowed(std::string_view value, std::string_view os) {
  const HotkeyKey* k = FindHotkeyKey(value);
  if (k == nullptr) return false;
  if (k->not_on_mac && os == "darwin") return false;
  return keymap::FromName(value) != 0;
}

std::string ModLabelFor(std::string_view mod, std::string_view os) {
  std::string out;
  size_t start = 0;
  for (;;) {
    const size_t plus = mod.find('+', start);
    const std::string_view part =
        mod.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
    std::string_view label = part;
    if (part == "ctrl") label = "Ctrl";
    if (part == "alt") label = os == "darwin" ? "Option" : "Alt";
    if (part == "shift") label = "Shift";
    if (!out.empty()) out += " + ";
    out += label;
    if (plus == std::string_view::npos) return out;
    start = plus + 1;
  }
}

std::vector<UIChoice> ModChoicesFor(std::string_view os) {
  std::vector<UIChoice> out;
  for (const HotkeyMod& m : kHotkeyMods) out.push_back(UIChoice{std::string(m.value), ModLabelFor(m.value, os)});
  return out;
}

}  // namespace app::health
