// Reassembly of the chunks made by Split.
#pragma once

#include <cstdint>
#include <string>

#include "proto/held_bytes.h"
#include "proto/msg.h"

namespace proto {

// What ClipJoiner::Add reports for one chunk.
struct Joined {
  uint8_t kind = 0;      // kind of the finished sequence (0 before its end)
  std::string data;      // the joined bytes when done
  bool done = false;     // a whole sequence was joined within the limit
  bool too_big = false;  // a sequence ended that passed the limit or the budget; its data is gone
};

// Joins one stream of chunks (a link keeps one for clipboard chunks and one
// for offer lists). A chunk with a new seq starts a new sequence and drops an
// unfinished one without notice; the kind of a sequence is its first chunk's.
//
// The bytes of the unfinished sequence are taken from `held` (when given) as
// they arrive and given back as soon as the sequence is done, refused or
// dropped, and when the joiner goes: a sequence the budget cannot take is
// refused like one past the limit. Memory of a dropped sequence is released
// at once, not kept for the next one.
//
// Not safe for concurrent use.
class ClipJoiner {
 public:
  explicit ClipJoiner(HeldBytes* held = nullptr) : held_(held) {}
  ~ClipJoiner() { Reset(); }
  ClipJoiner(const ClipJoiner&) = delete;
  ClipJoiner& operator=(const ClipJoiner&) = delete;

  // Adds one TClip or TFile chunk. `limit` is the most bytes a joined
  // sequence may hold; a sequence that passes it is reported too big at its
  // last chunk, and the next sequence is joined normally.
  [[nodiscard]] Joined Add(int64_t limit, const Msg& msg);
  // Drops the unfinished sequence, if any, and gives its bytes back.
  void Reset();
  // Bytes of the unfinished sequence.
  size_t Pending() const { return buf_.size(); }

 private:
  // Empties the buffer, releasing its memory and its bytes in the budget.
  void release();

  HeldBytes* const held_;
  uint32_t seq_ = 0;
  uint8_t kind_ = 0;
  std::string buf_;
  size_t taken_ = 0;  // bytes of buf_ taken from held_
  bool started_ = false;
  bool too_big_ = false;
};

}  // namespace proto
