// The choices of the cursor-return hotkey.
#include "app/health/hotkey_choices.h"

#include "keymap/lookup.h"

namespace app {

const HotkeyKey* findHotkeyKey(std::string_view value) {
  for (const HotkeyKey& k : hotkeyKeys) {
    if (k.value == value) return &k;
  }
  return nullptr;
}

const HotkeyMod* findHotkeyMod(std::string_view value) {
  for (const HotkeyMod& m : hotkeyMods) {
    if (m.value == value) return &m;
  }
  return nullptr;
}

bool hotkeyKeyAllowed(std::string_view value, std::string_view os) {
  const HotkeyKey* k = findHotkeyKey(value);
  if (k == nullptr) return false;
  if (k->not_on_mac && os == "darwin") return false;
  return keymap::FromName(value) != 0;
}

std::string modLabelFor(std::string_view mod, std::string_view os) {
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

std::vector<uiChoice> modChoicesFor(std::string_view os) {
  std::vector<uiChoice> out;
  for (const HotkeyMod& m : hotkeyMods) out.push_back(uiChoice{std::string(m.value), modLabelFor(m.value, os)});
  return out;
}

}  // namespace app
