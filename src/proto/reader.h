// Reads frames from a byte stream, one message per call.
#pragma once

#include <cstddef>
#include <memory>

#include "base/buffer_pool.h"
#include "base/error.h"
#include "proto/byte_source.h"
#include "proto/msg.h"

namespace proto {

// A frame reader with a read buffer of kReadBuffer bytes over its source and
// one payload buffer of kMaxFrame bytes that is reused for every frame, so
// reading allocates only the data of types 1 to 7. With a pool, the data
// pieces of file batches are read into buffers taken from it: whoever writes
// the pieces gives their buffers back, and the next pieces are read into
// them.
//
// One Reader per connection, used by one task at a time. It keeps a reference
// to its source, which must outlive it. Movable, not copyable.
class Reader {
 public:
  static constexpr size_t kReadBuffer = 8192;
  // Clipboard and file frames of at least this length have their data read
  // into the message itself, not through the payload buffer.
  static constexpr size_t kDirectData = 1024;

  // `pool` (may be null) must outlive the reader.
  explicit Reader(ByteSource& source, base::BufferPool* pool = nullptr);

  // Reads exactly one frame and decodes it. A frame length of 0 is
  // kErrBadFrame at once (nothing more is read; the stream is then out of
  // step and the caller closes it). An error of the source (end of stream,
  // failed read, deadline) is returned as it is, also in the middle of a
  // frame.
  [[nodiscard]] base::Result<Msg> Read();

  // Bytes already taken from the source but not yet consumed by Read: the
  // start of the next frame (or whole frames) waiting in the read buffer. A
  // caller that waits for its source to become readable must look here
  // first, or it may wait for bytes it already holds.
  size_t Buffered() const { return buf_end_ - buf_pos_; }

 private:
  // Fills dst with exactly n bytes from the buffer and then the source.
  [[nodiscard]] base::Result<void> ReadFull(char* dst, size_t n);

  ByteSource* source_;
  base::BufferPool* pool_;
  std::unique_ptr<char[]> buf_;      // kReadBuffer bytes read ahead
  size_t buf_pos_ = 0;               // first unread byte in buf_
  size_t buf_end_ = 0;               // end of the bytes in buf_
  std::unique_ptr<char[]> payload_;  // kMaxFrame bytes: the current frame
};

// The frame reader of a stream.
inline Reader NewReader(ByteSource& source) { return Reader(source); }

}  // namespace proto
