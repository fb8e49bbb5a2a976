// A crossable piece of an outer screen edge, handed to the platform for
// pointer barriers.
#pragma once

#include <cstdint>

#include "geom/side.h"

namespace geom {

struct Segment {
  Side side;       // one side
  int32_t at = 0;  // x of a left or right edge line, y of a top or bottom one
  int32_t lo = 0;  // covered range along the edge: lo inclusive ...
  int32_t hi = 0;  // ... hi exclusive

  friend constexpr bool operator==(const Segment&, const Segment&) = default;
};

}  // namespace geom
