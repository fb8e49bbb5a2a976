#include "proto/clip_joiner.h"

#include <utility>

namespace proto {

void ClipJoiner::release() {
  std::string().swap(buf_);
  if (held_ != nullptr && taken_ > 0) held_->Give(taken_);
  taken_ = 0;
}

void ClipJoiner::Reset() {
  release();
  started_ = false;
  too_big_ = false;
}

Joined ClipJoiner::Add(int64_t limit, const Msg& msg) {
  if (!started_ || msg.seq != seq_) {
    release();
    seq_ = msg.seq;
    kind_ = msg.kind;
    started_ = true;
    too_big_ = false;
  }
  if (!too_big_) {
    // Compared without arithmetic on the limit, so no caller's value can
    // overflow; a negative limit takes nothing.
    const bool fits = limit >= 0 && msg.data.size() <= static_cast<uint64_t>(limit) &&
                      buf_.size() <= static_cast<uint64_t>(limit) - msg.data.size();
    const bool budget = fits && (held_ == nullptr || held_->Take(msg.data.size()));
    if (budget) {
      if (held_ != nullptr) taken_ += msg.data.size();
      buf_.append(msg.data);
    } else {
      too_big_ = true;
      release();  // give the memory back at once
    }
  }
  if (!msg.last) return {};
  started_ = false;
  if (too_big_) return Joined{.kind = kind_, .data = {}, .done = false, .too_big = true};
  // The joined bytes leave by move and are no longer held here; the next
  // sequence starts a new buffer.
  Joined out{.kind = kind_, .data = std::move(buf_), .done = true, .too_big = false};
  release();
  return out;
}

}  // namespace proto
