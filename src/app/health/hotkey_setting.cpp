// The cursor-return hotkey setting: validating, storing and applying the
// user's choice.
#include "app/health/hotkey_setting.h"

#include "core/hotkey.h"
#include "i18n/i18n.h"
#include "keymap/lookup.h"

namespace app::health {

namespace {

constexpr std::string_view kDefaultMod = "ctrl";
constexpr std::string_view kDefaultKey = "F12";

}  // namespace

std::pair<std::string, std::string> HotkeySetting::Names() const {
  std::string mod, key;
  settings_.Config()->Read([&](const config::Config& c) {
    mod = c.cursor_mod;
    key = c.cursor_hotkey;
  });
  if (FindHotkeyMod(mod) == nullptr) mod = kDefaultMod;
  if (!HotkeyKeyAllowed(key, o_.OS)) key = kDefaultKey;
  return {mod, key};
}

std::string HotkeySetting::ModLabel(std::string_view mod) const { return ModLabelFor(mod, o_.OS); }

std::vector<UIChoice> HotkeySetting::ModChoices() const { return ModChoicesFor(o_.OS); }

std::string HotkeySetting::Text() const {
  const auto [mod, key] = Names();
  const HotkeyKey* k = FindHotkeyKey(key);
  return ModLabel(mod) + " + " + std::string(k != nullptr ? k->label : std::string_view(key));
}

base::Result<void> HotkeySetting::Set(const std::string& mod, const std::string& key) {
  if (FindHotkeyMod(mod) == nullptr) return base::Fail(i18n::Errf("고를 수 없는 조합 키입니다"));
  if (!HotkeyKeyAllowed(key, o_.OS)) return base::Fail(i18n::Errf("고를 수 없는 키입니다"));
  auto saved = settings_.Config()->Update([&](config::Config& c) {
    c.cursor_mod = mod;
    c.cursor_hotkey = key;
  });
  settings::ReportSave(saved);
  Apply();
  return {};
}

void HotkeySetting::Apply() {
  const auto [mod, key] = Names();
  const uint8_t bits = FindHotkeyMod(mod)->bits;
  const uint32_t usage = keymap::FromName(key);
  ctrl_.SetHotkey(core::Hotkey{bits, usage});
  if (o_.Capture) o_.Capture->SetHotkey(bits, usage);
}

}  // namespace app::health
