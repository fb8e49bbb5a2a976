// File routines shared by install and update: copying a program file into
// place and telling whether two paths name the same file.
//
// They keep no state and may be called from any thread. Every path is
// examined following symbolic links.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "base/error.h"

namespace install {

// Copies `src` to `dst` with the file mode `mode`. The bytes go to
// "<dst>.new" first, which is synced and then renamed over `dst`; the folder
// is synced after the rename. So `dst` is at every moment either the old
// file or the complete new one, also across a power loss, and a running
// program at `dst` keeps its old file until the rename. Nothing happens when
// both name the same existing file (also through a hard or symbolic link).
// On any failure the ".new" file is removed, `dst` is left as it was, and
// the system's error of the step that failed is returned.
[[nodiscard]] base::Result<void> CopyFile(const std::string& src, const std::string& dst, unsigned mode);
// Writes `data` to `dst` with the file mode `mode`, replacing it in the same
// way as CopyFile: through "<dst>.new", synced and renamed over.
[[nodiscard]] base::Result<void> WriteFile(const std::string& dst, std::string_view data, unsigned mode);
// Both paths exist and name the same file (device and inode).
bool Same(const std::string& a, const std::string& b);
// Both paths, symbolic links resolved, are not empty and name the same file
// or folder.
bool SameDir(const std::string& a, const std::string& b);
// The path exists and is a regular file.
bool FileExists(const std::string& path);

// Other systems' program files looked for beside the program and copied into
// an install, in this order.
inline constexpr std::array<std::string_view, 7> otherFiles{
    "KestrelPass.exe",         "KestrelPass-mac",          "KestrelPass-mac.zip",       "KestrelPass-linux-x64",
    "KestrelPass-linux-arm64", "KestrelPass-linux-x64.gz", "KestrelPass-linux-arm64.gz"};

}  // namespace install
