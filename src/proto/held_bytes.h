// A budget for the bytes of chunked messages that have begun but not ended
// (their last chunk not seen yet). A peer decides how many such messages it
// starts and how long it leaves them open, so what they may hold is bounded
// per link and across all links: a link's budget has the node's as its
// parent, and bytes are taken from both or from neither.
//
// Threads: safe from any task (atomics only); the parent must outlive it.
#pragma once

#include <atomic>
#include <cstddef>

namespace proto {

class HeldBytes {
 public:
  explicit HeldBytes(size_t limit, HeldBytes* parent = nullptr) : limit_(limit), parent_(parent) {}
  HeldBytes(const HeldBytes&) = delete;
  HeldBytes& operator=(const HeldBytes&) = delete;

  // Takes `n` bytes here and in every parent; false (and nothing taken)
  // when that would pass a limit.
  [[nodiscard]] bool Take(size_t n);
  // Gives back `n` bytes taken before, here and in every parent.
  void Give(size_t n);
  size_t Held() const { return held_.load(std::memory_order_relaxed); }
  size_t Limit() const { return limit_; }

 private:
  const size_t limit_;
  HeldBytes* const parent_;
  std::atomic<size_t> held_{0};
};

}  // namespace proto
