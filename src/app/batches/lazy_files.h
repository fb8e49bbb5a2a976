// On-demand file sets: a peer's offered batch made into a lazy set whose
// fetches go to that peer over its live link, staged in the "lazy"
// sub-folder.
//
// Threads: any task. A set may outlive the file batches that made it (the
// platform may still show it); once their gate is closed it reaches them no
// more, and its reads fail as they would without a link.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/batches/gate.h"
#include "base/error.h"
#include "proto/records.h"
#include "vfile/lazy_set.h"

namespace app::batches {

class FileBatches;

// The set of the batch that `peer_id` offered under `seq`; fails with
// "목록이 잘못되었습니다" when the list breaks the receiving rules or its
// total is not the sum of its sizes.
[[nodiscard]] base::Result<std::shared_ptr<vfile::LazySet>> NewLazySet(std::shared_ptr<Gate<FileBatches>> gate,
                                                                       const std::string& peer_id,
                                                                       const std::string& peer, uint32_t seq,
                                                                       const proto::FileList& list);

}  // namespace app::batches
