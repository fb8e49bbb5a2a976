// The stream a frame Reader reads from: a secured connection in the program,
// a memory buffer in tests and fuzzing.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/error.h"

namespace proto {

// Identity of the end of a BufferSource's bytes.
inline constexpr base::ErrorId kErrEndOfStream{"proto.EndOfStream"};

class ByteSource {
 public:
  virtual ~ByteSource() = default;

  // Reads at most `n` (> 0) bytes into `buf`, blocking until at least one is
  // there. Returns the number read (1 to n), or an error: the end of the
  // stream, a failed read, a deadline. A return of 0 is taken as the end of
  // the stream. Called by one task at a time.
  [[nodiscard]] virtual base::Result<size_t> ReadSome(char* buf, size_t n) = 0;
};

// A ByteSource over bytes in memory, handing out at most `max_read` bytes per
// call. The end of the bytes is an error with identity kErrEndOfStream. The
// bytes must outlive the source.
class BufferSource final : public ByteSource {
 public:
  explicit BufferSource(std::string_view bytes, size_t max_read = SIZE_MAX) : bytes_(bytes), max_read_(max_read) {}

  // proto::ByteSource
  [[nodiscard]] base::Result<size_t> ReadSome(char* buf, size_t n) override;

  // Bytes not read yet.
  size_t Remaining() const { return bytes_.size(); }

 private:
  std::string_view bytes_;
  size_t max_read_;
};

}  // namespace proto
