// A link's outgoing queues: their capacities, and how its writer takes
// them in batches.
#pragma once

#include <cstddef>
#include <vector>

#include "base/queue.h"
#include "proto/msg.h"

namespace app::link {

// Capacities of a link's queues.
inline constexpr size_t kOutQueue = 1024;
inline constexpr size_t kClipQueue = 40;
inline constexpr size_t kFileQueue = 8;
// A batch's sender that waits on a full file queue goes on once the writer
// has taken it down to this many pieces.
inline constexpr size_t kFileQueueRoom = kFileQueue / 2;
// Most messages in one written batch.
inline constexpr size_t kMaxBatch = 256;
// File pieces join a written batch while it holds less file data than this.
inline constexpr size_t kFileWriteBudget = 96 << 10;

// Fills `batch` (emptied first) for one write of a link's writer: `first`,
// then what waits on `out` (kMaxBatch messages in all) with consecutive moves
// coalesced, and, when `first` came from the file queue, further pieces of
// `files` after the input while the batch holds less than kFileWriteBudget
// of file data.
void FillBatch(std::vector<proto::Msg>& batch, proto::Msg first, bool from_file, base::Queue<proto::Msg>& out,
               base::Queue<proto::Msg>& files);

}  // namespace app::link
