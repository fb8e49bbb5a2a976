// Cutting long TClip and TFile payloads into chunks.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "proto/msg.h"

namespace proto {

// Cuts `data` into pieces of at most ClipChunk bytes, in order; each becomes
// one message of the given type, seq and kind, with last set on the final piece
// only. Empty data gives one empty message with last set.
[[nodiscard]] std::vector<Msg> Split(uint8_t type, uint32_t seq, uint8_t kind, std::string_view data);

// Split with type TClip and kind ClipText.
[[nodiscard]] std::vector<Msg> SplitClip(uint32_t seq, std::string_view text);

}  // namespace proto
