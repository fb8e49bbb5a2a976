#include "proto/clip_joiner.h"

#include <utility>

namespace proto {

Joined ClipJoiner::Add(int64_t limit, const Msg& msg) {
  if (!started_ || msg.seq != seq_) {
    seq_ = msg.seq;
    kind_ = msg.kind;
    buf_.clear();
    started_ = true;
    too_big_ = false;
  }
  if (!too_big_) {
    // Compared without arithmetic on the limit, so no caller's value can
    // overflow; a negative limit takes nothing.
    const bool fits = limit >= 0 && msg.data.size() <= static_cast<uint64_t>(limit) &&
                      buf_.size() <= static_cast<uint64_t>(limit) - msg.data.size();
    if (fits) {
      buf_.append(msg.data);
    } else {
      too_big_ = true;
      std::string().swap(buf_);  // give the memory back at once
    }
  }
  if (!msg.last) return {};
  started_ = false;
  if (too_big_) return Joined{.kind = kind_, .data = {}, .done = false, .too_big = true};
  // The joined bytes leave by move; the next sequence starts a new buffer.
  Joined out{.kind = kind_, .data = std::move(buf_), .done = true, .too_big = false};
  buf_.clear();
  return out;
}

}  // namespace proto
