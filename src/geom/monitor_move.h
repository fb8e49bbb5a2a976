// One requested monitor move (JSON keys "from", "x", "y"; coded by proto).
#pragma once

#include <cstdint>

#include "geom/rect.h"

namespace geom {

struct MonitorMove {
  Rect from;      // the monitor as it is now
  int32_t x = 0;  // its new top-left corner
  int32_t y = 0;

  friend constexpr bool operator==(const MonitorMove&, const MonitorMove&) = default;
};

}  // namespace geom
