// A pixel position in one computer's desktop space.
#pragma once

#include <cstdint>

namespace geom {

struct Point {
  int32_t x = 0;
  int32_t y = 0;

  friend constexpr bool operator==(const Point&, const Point&) = default;
};

}  // namespace geom
