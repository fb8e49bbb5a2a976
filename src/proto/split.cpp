#include "proto/split.h"

#include <algorithm>

namespace proto {

std::vector<Msg> Split(uint8_t type, uint32_t seq, uint8_t kind, std::string_view data) {
  std::vector<Msg> out;
  out.reserve(std::max<size_t>(1, (data.size() + ClipChunk - 1) / ClipChunk));
  size_t off = 0;
  do {
    const size_t n = std::min(ClipChunk, data.size() - off);
    Msg& m = out.emplace_back();
    m.type = type;
    m.seq = seq;
    m.kind = kind;
    m.data.assign(data.substr(off, n));
    off += n;
    m.last = off == data.size();
  } while (off < data.size());
  return out;
}

std::vector<Msg> SplitClip(uint32_t seq, std::string_view text) { return Split(TClip, seq, ClipText, text); }

}  // namespace proto
