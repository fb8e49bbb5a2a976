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

}  // namespace app::progs
