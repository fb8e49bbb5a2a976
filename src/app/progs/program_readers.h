// The readers that stream a program file: a plain file of known size, a
// gzip file unpacked on the fly, and one entry of a zip archive. Nothing is
// unpacked to disk or held whole in memory.
#pragma once

#include <cstdint>
#include <string>

#include "app/progs/programs.h"
#include "base/error.h"
#include "base/fd.h"

namespace app::progs {

// The executable inside a macOS application archive.
inline constexpr const char* kMacEntry = "KestrelPass.app/Contents/MacOS/KestrelPass";

// The open file with its size at the time of opening; the reader answers an
// error when the file turns out shorter or longer than that.
[[nodiscard]] base::Result<OpenedProgram> OpenPlainProgram(base::Fd fd);
// The gzip file unpacked; its size is unknown (-1). The header is checked
// here. Unpacked data past `max_size`, damaged data, or a stream cut before
// its end are errors of Read.
[[nodiscard]] base::Result<OpenedProgram> OpenGzipProgram(base::Fd fd, int64_t max_size);
// The entry named exactly `entry` in the zip archive at `zip_path`, with its
// uncompressed size. A missing entry is an error with Errno() ENOENT; a
// damaged entry (short, long, or a wrong checksum) is an error of Read.
[[nodiscard]] base::Result<OpenedProgram> OpenZipProgram(const std::string& zip_path, const std::string& entry);

// A body that a peer ended by closing its connection carries no length, so
// only its own format can tell whether it arrived whole. `body_path` holds
// such a body. A gzip stream counts when every member inflates cleanly to
// its trailer (checksum and size) with nothing after the last; a zip archive
// counts when its central directory is there, lists readable entries, and
// `zip_entry` (the program inside; empty when an archive serves nothing for
// this target) unpacks with its checksum. The unpacked program, at most
// `max_size` bytes, is written to `out_path` (mode 0755, synced). Anything
// else, a plain file included, is an error: a cut would look just like an end.
[[nodiscard]] base::Result<void> UnpackCloseEndedBody(const std::string& body_path, const std::string& out_path,
                                                      const std::string& zip_entry, int64_t max_size);

}  // namespace app::progs
