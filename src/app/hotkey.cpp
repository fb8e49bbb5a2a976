// The cursor-return hotkey setting: validating, storing and applying the
// user's choice.
#include "app/hotkey.h"

#include "app/node.h"
#include "core/hotkey.h"
#include "i18n/i18n.h"
#include "keymap/lookup.h"
#include "ui/ui.h"

namespace app {

namespace {

constexpr std::string_view kDefaultMod = "ctrl";
constexpr std::string_view kDefaultKey = "F12";

const HotkeyKey* findHotkeyKey(std::string_view value) {
  for (const HotkeyKey& k : hotkeyKeys) {
    if (k.value == value) return &k;
  }
  return nullptr;
}

}  // namespace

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

std::pair<std::string, std::string> Node::hotkeyNames() const {
  std::string mod, key;
  cfg_->Read([&](const config::Config& c) {
    mod = c.cursor_mod;
    key = c.cursor_hotkey;
  });
  if (findHotkeyMod(mod) == nullptr) mod = kDefaultMod;
  if (!hotkeyKeyAllowed(key, o_.OS)) key = kDefaultKey;
  return {mod, key};
}

std::string Node::modLabel(std::string_view mod) const { return modLabelFor(mod, o_.OS); }

std::vector<uiChoice> Node::modChoices() const { return modChoicesFor(o_.OS); }

std::string Node::hotkeyText() const {
  const auto [mod, key] = hotkeyNames();
  const HotkeyKey* k = findHotkeyKey(key);
  return modLabel(mod) + " + " + std::string(k != nullptr ? k->label : std::string_view(key));
}

base::Result<void> Node::SetHotkey(const std::string& mod, const std::string& key) {
  if (findHotkeyMod(mod) == nullptr) return base::Fail(i18n::Errf("고를 수 없는 조합 키입니다"));
  if (!hotkeyKeyAllowed(key, o_.OS)) return base::Fail(i18n::Errf("고를 수 없는 키입니다"));
  auto saved = cfg_->Update([&](config::Config& c) {
    c.cursor_mod = mod;
    c.cursor_hotkey = key;
  });
  if (!saved) ui::Printf("⚠ 설정을 저장하지 못했습니다(%v).", saved.error());
  applyHotkey();
  return {};
}

void Node::applyHotkey() {
  const auto [mod, key] = hotkeyNames();
  const uint8_t bits = findHotkeyMod(mod)->bits;
  const uint32_t usage = keymap::FromName(key);
  ctrl_->SetHotkey(core::Hotkey{bits, usage});
  if (o_.Capture) o_.Capture->SetHotkey(bits, usage);
}

}  // namespace app
