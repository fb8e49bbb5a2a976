// Turning local paths into the list of a batch.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "proto/records.h"

namespace app::files {

struct Collected {
  proto::FileList list;              // purpose left empty
  std::vector<std::string> sources;  // one per item: the local file, empty for a folder
};

// Lists the files and folders at `paths`, in the order given, each folder
// walked depth first in byte order of the names (junk names, symbolic links
// and special files inside folders are left out; a top-level symbolic link
// is followed). Top-level names are cleaned and made unique without regard
// to letter case; names inside folders are sent as they are, except that a
// backslash, which no receiver accepts in a path, becomes "_". Fails when a
// path is missing, above 100000 items, above `limit` bytes (0: no limit),
// or when nothing is left to send.
[[nodiscard]] base::Result<Collected> CollectFiles(const std::vector<std::string>& paths, int64_t limit);

}  // namespace app::files
