#include "core/key_mapper.h"

#include <cstdint>

#include "keymap/usage.h"

namespace core {
namespace {

// A key known only by its usage: Windows codes of the original key would name
// the other key, so they are dropped.
input::Key UsageOnly(std::uint32_t usage) { return input::Key{.usage = usage, .win_vk = 0, .win_scan = 0}; }

}  // namespace

KeyMapper NewKeyMapper(const KeyMapOptions& o) {
  if (o.self_mac == o.peer_mac) return nullptr;
  const bool caps = o.self_mac && o.caps_hangul;
  const bool swap = o.swap_ctrl_cmd;
  if (!swap && !caps) return nullptr;
  return [swap, caps](const input::Key& k) -> input::Key {
    if (swap) {
      switch (k.usage) {
        case keymap::kLeftCtrl:
          return UsageOnly(keymap::kLeftMeta);
        case keymap::kLeftMeta:
          return UsageOnly(keymap::kLeftCtrl);
        case keymap::kRightCtrl:
          return UsageOnly(keymap::kRightMeta);
        case keymap::kRightMeta:
          return UsageOnly(keymap::kRightCtrl);
        default:
          break;
      }
    }
    if (caps && k.usage == keymap::kCapsLock) return UsageOnly(keymap::kLang1);
    return k;
  };
}

}  // namespace core
