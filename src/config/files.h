// File and folder operations of the settings: the shared steps in
// files.cpp, the ones that differ per system in files_unix.cpp and
// files_windows.cpp. Internal to config.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/fd.h"

namespace config::detail {

// Settings files larger than this are refused rather than read into memory.
inline constexpr size_t kMaxFileSize = 16 << 20;

// The whole file. A missing file gives an error whose Errno() is ENOENT.
[[nodiscard]] base::Result<std::string> ReadFile(const std::filesystem::path& path);

// Replaces `path` with `data` in one step: writes "<path>.tmp" (mode 0600,
// set explicitly also when that file already existed), syncs it, renames it
// over `path`, and syncs the folder so the rename itself survives a power
// cut. When only the rename failed, the temporary file remains; after any
// other failure it is removed. The previous file is never touched on error.
// When `path` is a symbolic link, the file it leads to is replaced in this
// way (its "<target>.tmp" beside it) and the link stays as it is.
[[nodiscard]] base::Result<void> ReplaceFile(const std::filesystem::path& path, std::string_view data);

// Creates a new file ".kp-write-test-<random digits>" in `dir`, closes and
// removes it; true when the creation worked.
bool ProbeWrite(const std::filesystem::path& dir);

// Creates `dir` and its missing parents with mode 0700; existing folders are
// left as they are. Answers the error of the first folder that could not be
// made (a home folder that does not exist and cannot be created), none when
// `dir` is a folder at the end.
[[nodiscard]] base::Result<void> MakeDirs(const std::filesystem::path& dir);

// Makes `dir` (one level, mode 0700) unless it is there, and checks that it
// is a real folder of this user's own that no one else may enter (a looser
// mode is tightened); for a folder in a place every user writes to.
[[nodiscard]] base::Result<void> MakePrivateDir(const std::filesystem::path& dir);

// The private folder for the settings of a run without any other place
// (see config::SpareDir), or empty on systems without one.
std::filesystem::path SpareDir();

// The running program's own file, or empty when it cannot be found.
std::filesystem::path ExePath();

// The user's configuration folder, or empty when there is none.
std::filesystem::path UserConfigDir();

// The steps of ReplaceFile and ProbeWrite that differ per system.

// "<call> <path>: <system text>" for the errno value `err`.
base::Error SysError(std::string_view call, const std::filesystem::path& path, int err);

// Gives the new settings file, open as `fd` at `tmp`, the owner-only mode
// (again, because a temporary file left by an earlier run keeps its old
// mode when it is opened again).
[[nodiscard]] base::Result<void> KeepPrivate(const base::Fd& fd, const std::filesystem::path& tmp);

// Renames the finished `tmp` over `path` in one step and makes the rename
// itself last through a power cut. On failure `tmp` stays.
[[nodiscard]] base::Result<void> MoveIntoPlace(const std::filesystem::path& tmp, const std::filesystem::path& path);

// This process's number, for names that must differ between processes.
uint64_t ProcessNumber();

}  // namespace config::detail
