// A staged file of a lazy set, opened for reading at offsets while the fetch
// still writes it. Never opened through a link: the staging folder is the
// program's own, and a link planted there is not followed. One class, one
// file per system (staged_file_unix.cpp, staged_file_windows.cpp).
//
// Threads: one user at a time (the lazy file's own lock guards it).
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "base/error.h"

namespace vfile {

class StagedFile {
 public:
  StagedFile() = default;
  ~StagedFile() { Reset(); }
  StagedFile(StagedFile&& other) noexcept : h_(other.h_) { other.h_ = kNone; }
  StagedFile& operator=(StagedFile&& other) noexcept {
    if (this != &other) {
      Reset();
      h_ = other.h_;
      other.h_ = kNone;
    }
    return *this;
  }
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  // Opens `path` for reading; a link at `path` is refused.
  [[nodiscard]] static base::Result<StagedFile> Open(const std::filesystem::path& path);
  bool Valid() const { return h_ != kNone; }
  // Closes the file; harmless when none is open.
  void Reset();
  // Reads up to buf.size() bytes at `offset`; 0 at the end. Errors are
  // named "read".
  [[nodiscard]] base::Result<size_t> ReadAt(std::span<char> buf, int64_t offset);

 private:
  // A descriptor on POSIX, a handle on Windows.
  static constexpr intptr_t kNone = -1;
  intptr_t h_ = kNone;
};

}  // namespace vfile
