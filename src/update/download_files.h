// The file steps of a download that differ between the systems: making the
// update folder, creating the partial file and giving it its final name.
// Internal to the update package. No state; any thread.
#pragma once

#include <filesystem>

#include "base/error.h"
#include "base/fd.h"

namespace update::detail {

// Makes the update folder (with its parents) and checks that it is a real
// folder of this user, not a link; answers its path.
[[nodiscard]] base::Result<std::filesystem::path> MakeUpdateDir();
// Creates or empties the partial file for writing; a link at `path` is
// refused rather than followed.
[[nodiscard]] base::Result<base::Fd> CreatePart(const std::filesystem::path& path);
// Moves the complete partial file over its final name in one step.
[[nodiscard]] base::Result<void> RenamePart(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace update::detail
