// The key translation the sending side applies when exactly one of the two
// computers is a Mac: Ctrl and Command trade places, and a Mac's Caps Lock can
// reach the other computer as its Korean/English key.
#pragma once

#include <functional>

#include "input/event.h"

namespace core {

// A key mapper; an empty function means "no mapping".
using KeyMapper = std::function<input::Key(const input::Key&)>;

struct KeyMapOptions {
  bool self_mac = false;       // this computer runs macOS
  bool peer_mac = false;       // the peer runs macOS
  bool swap_ctrl_cmd = false;  // Ctrl and Command trade places
  bool caps_hangul = false;    // a Mac's Caps Lock becomes the Korean/English key
};

// The mapper for a link, or an empty function when keys go as they are. The
// mapper holds no state and may be called from any thread.
KeyMapper NewKeyMapper(const KeyMapOptions& options);

}  // namespace core
