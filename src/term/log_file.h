// The log file, one implementation per system. Internal to ui.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace term::detail {

// A log this large is still appended to; one byte more and it is moved aside.
inline constexpr int64_t kLogRotateSize = 1 << 20;

// Opens the log for appending, creating it with mode 0600 when missing. A log
// larger than kLogRotateSize is first renamed to "<path>.old" (replacing an
// older one) and, when that worked, a new empty log is begun. Returns the
// descriptor, or -1 when the log cannot be opened.
int OpenLog(const std::filesystem::path& path);

// Writes all of `data`; errors are ignored.
void WriteLog(int fd, std::string_view data);

void CloseLog(int fd);

}  // namespace term::detail
