// Putting a downloaded release in place of the running program before it
// exits, and starting the new program once this one has ended.
//
// Two ways of running can be updated: a program inside a mounted AppImage,
// whose AppImage file is replaced by the downloaded one, and the installed
// copy, which is replaced by the program file taken out of the downloaded
// AppImage. The downloaded file is run (to extract it) or put in place only
// when it lies in a private folder of this user (mode 0700, owned by this
// user) and, when its expected SHA-256 is given, only when it still has that
// hash at that moment.
//
// Nothing here keeps state; any thread may call in.
#pragma once

#include <stop_token>
#include <string>
#include <vector>

#include "base/error.h"

namespace update {

// What to start once this program has ended.
struct Pending {
  // Linux: the updated program. Windows: the downloaded setup program.
  std::string exe;
  // Windows: the setup program's SHA-256 (lowercase hex) as the download
  // checked it, checked again right before it is started; empty: not checked.
  std::string sha256 = {};
};

// The AppImage file the program `self` runs from; empty when it does not run
// from a mounted AppImage (or that file is gone).
std::string AppImageOf(const std::string& self);
// The running program can update itself: it runs from an AppImage or is the
// installed copy.
bool Supported(const std::string& self);

// Puts the release at `downloaded` in place for the program `self`.
// `sha256_hex` (lowercase hex; empty: not checked) is compared with the
// file's hash right before it is used. Cancelling `stop` ends an extraction
// and fails the step.
[[nodiscard]] base::Result<Pending> Prepare(std::stop_token stop, const std::string& downloaded,
                                            const std::string& self, const std::string& sha256_hex);
// Replaces `target` with a copy of `source` (mode 0755) through
// "<target>.new", after checking that the target's folder takes new files.
[[nodiscard]] base::Result<void> Replace(const std::string& source, const std::string& target);
// Starts the updated program with `args`, detached, once the caller is
// about to exit.
[[nodiscard]] base::Result<void> Finish(const Pending& pending, const std::vector<std::string>& args);

}  // namespace update
