// Free space for received files.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace platform {

// The bytes that an unprivileged user may still write on the file system
// that holds `folder`, and true; (0, false) when the file system cannot be
// asked (for instance, the folder does not exist).
std::pair<std::uint64_t, bool> DiskFree(const std::string& folder);

}  // namespace platform
