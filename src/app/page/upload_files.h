// The file steps of storing an uploaded item, one system's way each
// (upload_files_unix.cpp, upload_files_windows.cpp). Errors name the call
// and the path ("open <path>: ...").
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/fd.h"

namespace app::page {

// Makes every folder of `rel` below `base`, private to this user. A folder
// that is there must be a real folder, not a link to somewhere else. The
// folders it made are added to `made`, when given, in the order made.
[[nodiscard]] base::Result<void> MakeUploadDirs(const std::filesystem::path& base, const std::filesystem::path& rel,
                                                std::vector<std::filesystem::path>* made = nullptr);

// Makes the folder `path`, private to this user; false when anything is
// there already or it cannot be made.
[[nodiscard]] bool MakeNewUploadDir(const std::filesystem::path& path);

// Creates (or empties) the file at `place` for writing; a link at `place`
// is never followed.
[[nodiscard]] base::Result<base::Fd> CreateUploadFile(const std::filesystem::path& place);

// Writes all of `piece`.
[[nodiscard]] base::Result<void> WriteUploadPiece(const base::Fd& file, const std::filesystem::path& place,
                                                  std::string_view piece);

// Closes the file, reporting a delayed write error.
[[nodiscard]] base::Result<void> CloseUploadFile(base::Fd file, const std::filesystem::path& place);

// Removes a file that could not be written whole; failures are ignored.
void RemoveUploadFile(const std::filesystem::path& place);

}  // namespace app::page
