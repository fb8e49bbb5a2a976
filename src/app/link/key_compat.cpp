#include "app/link/key_compat.h"

#include <algorithm>

namespace app::link {

namespace {

proto::Msg keyMsg(std::uint32_t usage, bool down) {
  proto::Msg m;
  m.type = proto::TKey;
  m.key.usage = usage;
  m.down = down;
  return m;
}

bool isMacDriven(const KeyCompatEnv& env) {
  return env.local_os == "darwin" && (env.peer_os == "windows" || env.peer_os == "linux");
}

}  // namespace

std::vector<proto::Msg> KeyCompat::Apply(const proto::Msg& m) {
  if (m.type != proto::TKey) return {m};
  const std::uint32_t usage = m.key.usage;
  if (usage == keymap::kEscape && taskKey(m)) return {};
  if (!isMacDriven(env_)) return {m};

  if (m.down) {
    // A replaced key repeats while it is held: each repeat was already done
    // by the one chord its first press gave.
    if (down_.contains(usage)) return {};
    std::vector<proto::Msg> out;
    if (usage == keymap::kPrintScreen) {
      out = combo({keymap::kLeftMeta, keymap::kLeftShift, keymap::kDigit4});
    } else if (usage == keymap::kDelete && !anyModifier() && frontIs(kFinderApp)) {
      out = combo({keymap::kLeftMeta, keymap::kBackspace});
    } else if (usage == keymap::kF2 && !anyModifier() && frontIs(kFinderApp)) {
      out = combo({keymap::kEnter});
    } else {
      return {m};
    }
    down_.insert(usage);
    return out;
  }

  if (down_.erase(usage) > 0) return {};
  // A PrintScreen release whose press never came here still stands for the
  // whole key: the sending system may keep the press for its own
  // screenshot tool.
  if (usage == keymap::kPrintScreen) return combo({keymap::kLeftMeta, keymap::kLeftShift, keymap::kDigit4});
  return {m};
}

bool KeyCompat::taskKey(const proto::Msg& m) {
  const std::uint32_t usage = m.key.usage;
  if (!m.down) return down_.erase(usage) > 0;
  if (down_.contains(usage)) return true;
  if (!env_.open_task_manager || env_.peer_os == env_.local_os) return false;

  const bool ctrl = side(keymap::kLeftCtrl, keymap::kRightCtrl);
  const bool shift = side(keymap::kLeftShift, keymap::kRightShift);
  const bool alt = side(keymap::kLeftAlt, keymap::kRightAlt);
  const bool meta = side(keymap::kLeftMeta, keymap::kRightMeta);
  bool chord = false;
  if (env_.peer_os == "darwin") {
    // Command+Option+Escape (force quit), or Control+Option+Escape.
    chord = alt && (ctrl || meta) && !shift;
  } else if (env_.local_os != "windows") {
    // Ctrl+Shift+Escape. Windows opens its Task Manager for it by itself.
    chord = shift && (ctrl || meta) && !alt;
  }
  if (!chord) return false;
  // The modifiers were injected as usual and stay down here until their own
  // releases arrive; only Escape is kept back.
  down_.insert(usage);
  env_.open_task_manager();
  return true;
}

std::vector<proto::Msg> KeyCompat::combo(std::initializer_list<std::uint32_t> keys) {
  std::vector<proto::Msg> presses, releases;
  for (std::uint32_t key : keys) {
    // A key the peer holds already stays as it is: releasing it here would
    // undo the user's own press.
    if (env_.held(key)) continue;
    presses.push_back(keyMsg(key, true));
    releases.insert(releases.begin(), keyMsg(key, false));
  }
  presses.insert(presses.end(), releases.begin(), releases.end());
  return presses;
}

bool KeyCompat::anyModifier() const {
  return std::any_of(kModifierKeys.begin(), kModifierKeys.end(), [&](std::uint32_t k) { return env_.held(k); });
}

bool KeyCompat::frontIs(std::string_view app) const { return env_.front_app && env_.front_app() == app; }

}  // namespace app::link
