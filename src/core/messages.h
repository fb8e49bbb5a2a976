// Builders for the wire messages the Controller sends. Internal to core.
#pragma once

#include <cstdint>

#include "input/event.h"
#include "proto/msg.h"

namespace core::msgs {

inline proto::Msg Point(std::uint8_t type, std::int32_t x, std::int32_t y) {
  proto::Msg m;
  m.type = type;
  m.x = x;
  m.y = y;
  return m;
}
inline proto::Msg Enter(std::int32_t x, std::int32_t y) { return Point(proto::TEnter, x, y); }
inline proto::Msg Move(std::int32_t x, std::int32_t y) { return Point(proto::TMove, x, y); }
inline proto::Msg Wheel(std::int32_t dx, std::int32_t dy) { return Point(proto::TWheel, dx, dy); }
inline proto::Msg Leave() {
  proto::Msg m;
  m.type = proto::TLeave;
  return m;
}
inline proto::Msg Drag() {
  proto::Msg m;
  m.type = proto::TDrag;
  return m;
}
inline proto::Msg Button(input::Button button, bool down) {
  proto::Msg m;
  m.type = proto::TButton;
  m.button = button;
  m.down = down;
  return m;
}
inline proto::Msg Key(const input::Key& key, bool down) {
  proto::Msg m;
  m.type = proto::TKey;
  m.key = key;
  m.down = down;
  return m;
}

}  // namespace core::msgs
