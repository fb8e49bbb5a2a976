// Reassembly of the chunks made by Split.
#pragma once

#include <cstdint>
#include <string>

#include "proto/msg.h"

namespace proto {

// What ClipJoiner::Add reports for one chunk.
struct Joined {
  uint8_t kind = 0;      // kind of the finished sequence (0 before its end)
  std::string data;      // the joined bytes when done
  bool done = false;     // a whole sequence was joined within the limit
  bool too_big = false;  // a sequence ended that passed the limit; its data is gone
};

// Joins one stream of chunks (a link keeps one for clipboard chunks and one
// for offer lists). A chunk with a new seq starts a new sequence and drops an
// unfinished one without notice; the kind of a sequence is its first chunk's.
// Not safe for concurrent use.
class ClipJoiner {
 public:
  // Adds one TClip or TFile chunk. `limit` is the most bytes a joined
  // sequence may hold; a sequence that passes it is reported too big at its
  // last chunk, and the next sequence is joined normally.
  [[nodiscard]] Joined Add(int64_t limit, const Msg& msg);

 private:
  uint32_t seq_ = 0;
  uint8_t kind_ = 0;
  std::string buf_;
  bool started_ = false;
  bool too_big_ = false;
};

}  // namespace proto
