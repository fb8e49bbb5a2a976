#include "proto/held_bytes.h"

namespace proto {

bool HeldBytes::Take(size_t n) {
  size_t cur = held_.load(std::memory_order_relaxed);
  do {
    if (n > limit_ || cur > limit_ - n) return false;
  } while (!held_.compare_exchange_weak(cur, cur + n, std::memory_order_relaxed));
  if (parent_ != nullptr && !parent_->Take(n)) {
    held_.fetch_sub(n, std::memory_order_relaxed);
    return false;
  }
  return true;
}

void HeldBytes::Give(size_t n) {
  held_.fetch_sub(n, std::memory_order_relaxed);
  if (parent_ != nullptr) parent_->Give(n);
}

}  // namespace proto
