// Safe names and paths for files that come from peers and from the page, and
// the small file operations that placing received files needs.
//
// Every name or path from outside passes SafeRel or CleanName before anything
// is created from it. The functions are pure or touch only the paths given;
// any thread may call them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/error.h"

namespace app::files {

// Longest relative path a peer may send, in bytes.
inline constexpr size_t kMaxRelPath = 4096;
// Longest name most file systems store, in bytes.
inline constexpr size_t kMaxNameBytes = 255;

// The local form of a slash-separated relative path from a peer: every
// segment cleaned, joined with "/". Empty when the path is refused: empty or
// longer than 4096 bytes, holding a backslash, or with an empty, "." or ".."
// segment (so no leading, trailing or doubled slash either).
std::optional<std::string> SafeRel(std::string_view rel);

// A name every supported file system accepts: invalid UTF-8 runs and the
// characters below U+0020 and <>:"/\|?* become "_", NFC, cut to fit 255
// bytes (keeping a short extension), no trailing spaces or dots, never
// empty, and "_" before a reserved device name (CON, NUL, COM1 ...).
std::string CleanName(std::string_view name);

// `name` when its lower-case form is not in `used`, else the first
// "stem (n).ext" for n = 2, 3, ... that is not; the answer's lower-case form
// is added to `used`.
std::string UniqueName(std::string_view name, std::set<std::string>& used);

// The lower-case form UniqueName compares (Unicode simple lower case).
std::string LowerName(std::string_view name);

// A path in `dir` where nothing exists yet (a dangling symbolic link counts
// as existing): `name`, else "stem (n).ext" for n = 1 to 9999, else the same
// form with the current Unix nanoseconds, untested.
std::filesystem::path UniquePath(const std::filesystem::path& dir, std::string_view name);

// Moves a file or folder: a rename, else (across file systems) a copy
// followed by the removal of the source. Copied files are written beside
// their final name first and linked into place only when complete, so a
// failed copy never leaves a partial file under a final name, and a file
// that exists at the destination is never replaced. Once everything is
// copied the move has succeeded: a source that cannot be removed is only
// logged.
[[nodiscard]] base::Result<void> MoveItem(const std::filesystem::path& src, const std::filesystem::path& dst);

// Sets the access and modification times to `unix_seconds` when it is above
// 0; failures are ignored.
void SetTime(const std::filesystem::path& path, int64_t unix_seconds);

// Names never sent from inside a folder: .DS_Store, Thumbs.db, desktop.ini,
// .localized in any letter case, and names starting with "._".
bool JunkFile(std::string_view name);

// (stem, extension): the extension runs from the last "." after the last
// "/" to the end, dot included; empty when there is none.
std::pair<std::string_view, std::string_view> SplitExt(std::string_view name);

}  // namespace app::files
