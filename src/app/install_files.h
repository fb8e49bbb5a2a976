// File routines shared by install and update: copying a program file into
// place and telling whether two paths name the same file.
//
// They live with the node until the install package takes them over.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "base/error.h"

namespace app::install {

// Copies `src` to `dst` with the file mode `mode`: written to "<dst>.new"
// first, then renamed over `dst`, so `dst` is never half-written. Nothing
// happens when both name the same existing file. A failed copy removes the
// ".new" file; every failure is returned.
[[nodiscard]] base::Result<void> CopyFile(const std::string& src, const std::string& dst, unsigned mode);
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

}  // namespace app::install
