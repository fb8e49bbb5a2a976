// What the Controller reports to the node: one small value per happening, put
// on the Controller's event queue without waiting.
#pragma once

#include <string>
#include <vector>

#include "geom/side.h"

namespace core {

enum EventKind : int {
  EvSwitchedRemote = 1,  // name, id, files: control entered that remote (files: a drag carried along)
  EvSwitchedHome = 2,    // name: control came home from that remote
  EvOverflow = 3,        // name: the remote was dropped because a message could not be queued to it
  EvHint = 4,            // text, short_text: a hint for the user, already translated
  EvAutoSide = 5,        // name, side: an automatically placed remote got its side from a push
  EvWake = 6,            // id, name: the remote's display should be woken
  EvDragAsk = 7,         // id, name: the remote should hand its drag back
};

struct Event {
  EventKind kind = EvSwitchedRemote;
  std::string name{};
  std::string id{};
  std::string text{};
  std::string short_text{};
  geom::Side side{};
  std::vector<std::string> files{};  // paths, UTF-8
};

// The capacity of the Controller's event queue; a full queue drops new events.
inline constexpr size_t kEventQueue = 64;

}  // namespace core
