// Reading a file that is being sent, from its start, in pieces of exact
// length.
//
// Where the system can tell where a file's holes are (SEEK_DATA and
// SEEK_HOLE), the zeros of a hole are written into the piece here instead of
// being read: reading a hole makes the kernel allocate page cache and clear
// it page by page, which for a large sparse file (a disk image, a database)
// cost more than the encryption of the same bytes. Data is read as usual,
// and a file that became shorter than its listed size still fails the read.
//
// Threads: one owner.
#pragma once

#include <cstdint>
#include <span>

#include "base/error.h"

namespace app::files {

class SourceReader {
 public:
  // Reads the open file `fd` (not owned) from its current offset, which must
  // be its start.
  explicit SourceReader(int fd) : fd_(fd) {}

  // Fills all of `buf` with the next bytes of the file. An error when the
  // file ends first or a read fails.
  [[nodiscard]] base::Result<void> ReadExact(std::span<char> buf);

  // A hole is asked about again after this many bytes, so that a file cut
  // short while it is sent is noticed within this distance.
  static constexpr int64_t kHoleSpan = 1 << 20;

 private:
  // Finds out what lies at pos_: sets data_end_ or hole_end_.
  [[nodiscard]] base::Result<void> probe();
  [[nodiscard]] base::Result<void> readData(std::span<char> buf);

  const int fd_;
  int64_t pos_ = 0;
  int64_t data_end_ = 0;       // pos_ below it: plain reads
  int64_t hole_end_ = 0;       // pos_ below it (and not in data): zeros
  bool offset_stale_ = false;  // the descriptor's offset is behind pos_
  bool holes_known_ = true;    // false once the system cannot tell
};

}  // namespace app::files
