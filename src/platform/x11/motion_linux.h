// Relative pointer motion in sub-pixel steps, as XInput 2 reports it for a
// mouse. Fractions are kept until they add up to a whole pixel, so slow
// movements are not lost to rounding. Owned by the capture loop's thread.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

namespace platform {

class RelativeMotion {
 public:
  // Adds one motion and answers the whole pixels to report now, truncated
  // toward zero in each axis; (0, 0) when there is none yet.
  std::pair<int64_t, int64_t> Add(double dx, double dy) {
    // A broken device value must neither poison the sum nor overflow.
    fx_ += std::isfinite(dx) ? std::clamp(dx, -kLimit, kLimit) : 0;
    fy_ += std::isfinite(dy) ? std::clamp(dy, -kLimit, kLimit) : 0;
    const double ix = std::trunc(fx_), iy = std::trunc(fy_);
    fx_ -= ix;
    fy_ -= iy;
    return {static_cast<int64_t>(ix), static_cast<int64_t>(iy)};
  }
  void Reset() { fx_ = fy_ = 0; }

 private:
  static constexpr double kLimit = 1e9;
  double fx_ = 0, fy_ = 0;
};

}  // namespace platform
