// On-demand file sets: files that a platform layer shows (as virtual files
// on the clipboard or in a drag, or in the program's own mount) before their
// bytes are here. A reader opens an item and reads it; each read blocks until
// the bytes it asks for have arrived.
//
// Threads: every member may be called from any thread, many at once. Reads
// may block for as long as a network transfer takes, so only threads that
// may wait that long call ReadAt.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vfile {

// One entry of a set.
struct Item {
  std::string Path;  // relative, parts separated by "/", checked by SafePath
  bool Dir = false;
  int64_t Size = 0;  // 0 for folders
  int64_t Time = 0;  // Unix seconds; 0 or less: unknown
};

// What one read gave: `n` bytes, and whether the read stopped at the end of
// the item (fewer bytes than asked for).
struct ReadResult {
  size_t n = 0;
  bool eof = false;
};

// A read or a wait on a file that has been closed.
inline constexpr base::ErrorId kErrClosed{"vfile closed"};

// One opened entry.
class File {
 public:
  virtual ~File() = default;
  // Fills `buf` from `offset` of the item. Blocks until the bytes up to the
  // smaller of the item's size and offset + buf.size() are here. An offset
  // at or past the end answers 0 bytes and eof at once.
  [[nodiscard]] virtual base::Result<ReadResult> ReadAt(std::span<char> buf, int64_t offset) = 0;
  // Ends the use of the file; a waiting read ends with kErrClosed. A second
  // call is harmless. Always succeeds.
  virtual base::Result<void> Close() = 0;
};

// A set of on-demand files. The platform shows the items without opening
// anything, opens an item when a program does, closes each opened file once,
// and releases the set once it no longer shows it (files that are open stay
// readable).
class Set {
 public:
  virtual ~Set() = default;
  Set(const Set&) = delete;
  Set& operator=(const Set&) = delete;

  // The entries in the order of the offered list: a folder comes before what
  // it holds.
  const std::vector<Item>& Items() const { return items_; }
  // Opens the file entry `index`.
  [[nodiscard]] virtual base::Result<std::shared_ptr<File>> Open(int64_t index) = 0;
  // The platform no longer shows the set; later calls are harmless.
  virtual void Release() = 0;

 protected:
  explicit Set(std::vector<Item> items) : items_(std::move(items)) {}

 private:
  const std::vector<Item> items_;
};

// Whether an item path from a peer may be shown: not empty, parts separated
// by single "/", no part empty, "." or "..", and no NUL or other control
// character (below U+0020, or DEL) anywhere. Nothing else is judged here.
bool SafePath(std::string_view path);

}  // namespace vfile
