// Rewrites a peer's key chords that this computer's system would not
// understand into what does the same job here: the other system's
// task-manager chord opens this computer's task manager, and a Mac that a
// Windows or Linux computer controls gets the Mac's screenshot chord and
// its Finder keys for rename and move-to-trash.
//
// Threads: one KeyCompat belongs to one link and is used on its reader task
// only, so it takes no lock. The task-manager opener it is given must not
// block: it starts the program on a task of its own.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "keymap/usage.h"
#include "proto/msg.h"

namespace app::link {

// The eight modifier keys, left and right of each side in turn.
inline constexpr std::array<std::uint32_t, 8> kModifierKeys = {
    keymap::kLeftCtrl, keymap::kRightCtrl, keymap::kLeftShift, keymap::kRightShift,
    keymap::kLeftAlt,  keymap::kRightAlt,  keymap::kLeftMeta,  keymap::kRightMeta};

// The application identifier of the Mac's file manager.
inline constexpr std::string_view kFinderApp = "com.apple.finder";

// What the rules need of this computer and of the link.
struct KeyCompatEnv {
  std::string local_os;  // "linux", "windows", "darwin"
  std::string peer_os;   // the peer's word from its introduction
  // Whether the peer holds the key with this usage down here. Required.
  std::function<bool(std::uint32_t usage)> held;
  // The identifier of the application in front; empty when the platform
  // cannot tell (the Linux and Windows programs).
  std::function<std::string()> front_app;
  // Starts this computer's task manager without waiting for it; empty when
  // the platform cannot open one.
  std::function<void()> open_task_manager;
};

class KeyCompat {
 public:
  explicit KeyCompat(KeyCompatEnv env) : env_(std::move(env)) {}

  // The messages to apply in place of one key message from the peer, in
  // order; empty swallows it. Anything but a key message passes unchanged.
  std::vector<proto::Msg> Apply(const proto::Msg& m);

 private:
  // The task-manager chord; true when it decided the message (which is then
  // swallowed).
  bool taskKey(const proto::Msg& m);
  // Presses of the keys not held yet, in order, then their releases in the
  // reverse order.
  std::vector<proto::Msg> combo(std::initializer_list<std::uint32_t> keys);
  bool anyModifier() const;
  bool frontIs(std::string_view app) const;
  // Whether either key of a modifier side is held.
  bool side(std::uint32_t left, std::uint32_t right) const { return env_.held(left) || env_.held(right); }

  const KeyCompatEnv env_;
  // Keys whose press was replaced: their repeats and their release are
  // swallowed.
  std::unordered_set<std::uint32_t> down_;
};

}  // namespace app::link
