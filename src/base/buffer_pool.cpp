#include "base/buffer_pool.h"

#include <utility>

namespace base {

BufferPool::BufferPool(size_t keep, size_t smallest, size_t largest)
    : keep_(keep), smallest_(smallest), largest_(largest) {
  // Reserved here so that Give never allocates under the lock.
  spare_.reserve(keep_);
}

std::string BufferPool::Take() {
  std::string buf;
  {
    std::lock_guard lock(mu_);
    if (spare_.empty()) return buf;
    buf = std::move(spare_.back());
    spare_.pop_back();
  }
  return buf;
}

void BufferPool::Give(std::string buf) {
  const size_t cap = buf.capacity();
  if (cap < smallest_ || cap > largest_) return;
  buf.clear();
  std::lock_guard lock(mu_);
  if (spare_.size() < keep_) spare_.push_back(std::move(buf));
  // A buffer not kept is freed on the way out, after the lock.
}

size_t BufferPool::Kept() const {
  std::lock_guard lock(mu_);
  return spare_.size();
}

}  // namespace base
