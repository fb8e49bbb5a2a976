// File steps the Windows halves of the packages share where the POSIX halves
// use O_NOFOLLOW and lstat: links (symbolic links, junctions and other
// reparse points) are never followed. Windows only (win_files_windows.cpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "base/error.h"
#include "base/fd.h"

namespace base::win {

// Creates the file at `path` for writing, or empties the one there. A link
// at `path` is refused rather than followed. The answer is a C library
// descriptor, not inherited by programs started later. `exclusive` refuses
// an existing file. Errors read "<call> <path>: <system text>".
[[nodiscard]] Result<Fd> CreateNoFollow(const std::filesystem::path& path, bool exclusive = false);

// `path` is a real folder, not a link to one.
bool IsRealDir(const std::filesystem::path& path);

// Something, a link included, is at `path`; a test that fails for any other
// reason than "not there" counts as something.
bool Exists(const std::filesystem::path& path);

// Makes the folder `path` unless a real folder is there; anything else there
// (a file, a link) is an error.
[[nodiscard]] Result<void> MakeRealDir(const std::filesystem::path& path);

// Sets the last access and write times of the file open as `fd` to
// `unix_seconds`; failures are ignored.
void SetTimes(int fd, int64_t unix_seconds);

// The same for the file or folder at `path`, never through a link.
void SetTimes(const std::filesystem::path& path, int64_t unix_seconds);

}  // namespace base::win
