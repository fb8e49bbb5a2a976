// The work folder of a one-time run: a copy that keeps everything it writes
// (settings, log, transfers, window data) in one folder and removes that
// folder when it ends, so nothing of it stays on the computer.
#pragma once

#include <filesystem>
#include <optional>

#include "base/error.h"

namespace app::once {

// The name of a program folder that makes every run from it one-time, and
// the start of the name of a temporary work folder.
inline constexpr std::string_view kOnceFolderName = "KestrelPass-once";
inline constexpr std::string_view kOnceTempPrefix = "KestrelPass-once-";

// The program's folder when the program lies in a folder named
// "KestrelPass-once" in any letter case; nothing for an empty path.
std::optional<std::filesystem::path> InOnceFolder(const std::filesystem::path& program);

// Creates a new folder "KestrelPass-once-<random digits>" in the system's
// temporary folder, for this user only (mode 0700). Never reuses an existing
// folder or follows a link planted under a guessed name: creation is
// exclusive, and a taken name is retried with new digits.
[[nodiscard]] base::Result<std::filesystem::path> MakeOnceDir();

// Moves the process's working folder to the temporary folder (so the work
// folder is not in use), then removes `dir` with everything in it. Symbolic
// links are removed as links: nothing outside `dir` is touched, and a `dir`
// that is itself a link loses only the link. Failures are ignored: what
// cannot be removed stays.
void RemoveOnceDir(const std::filesystem::path& dir);

// The system's temporary folder: TMPDIR, or "/tmp" when it is empty.
std::filesystem::path TempRoot();

}  // namespace app::once
