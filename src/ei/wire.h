// The EI wire format: little-endian messages of a 16-byte header (object id
// u64, total length u32, opcode u32) followed by arguments that each fill a
// multiple of 4 bytes. Pure byte work, no sockets: the client, its fuzz target
// and its tests all use these pieces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace ei {

inline constexpr size_t kHeaderSize = 16;
// A message longer than this is taken as a broken stream, not buffered.
inline constexpr uint32_t kMaxMessage = 1 << 20;

// Builds one message: the header is reserved first and filled by Finish,
// so each message is assembled in one buffer and written with one call.
class MessageWriter {
 public:
  MessageWriter(uint64_t object, uint32_t opcode);

  MessageWriter& U32(uint32_t v);
  MessageWriter& I32(int32_t v);
  MessageWriter& U64(uint64_t v);
  MessageWriter& F32(float v);
  // Length counting the terminating zero, the bytes, the zero, padding to 4.
  // The empty text is written as length 1 and four zero bytes.
  MessageWriter& String(std::string_view v);

  // The whole message with its length filled in.
  // The writer is spent afterwards.
  std::string Finish();

 private:
  std::string buf_;
  uint64_t object_;
  uint32_t opcode_;
};

// One message cut out of the stream: its address, opcode and arguments.
struct Message {
  uint64_t object = 0;
  uint32_t opcode = 0;
  std::string body;  // the arguments, header excluded
};

// Reads the arguments of one message in order. Reading past the end yields
// zero values and marks the message truncated; callers read every argument
// first and act only when Truncated() is false.
class ArgReader {
 public:
  explicit ArgReader(std::string_view body) : body_(body) {}

  uint32_t U32();
  int32_t I32();
  uint64_t U64();
  float F32();
  // A length of 0 reads as the empty text. The text ends at its length,
  // whatever zero bytes it may hold.
  std::string String();

  bool Truncated() const { return truncated_; }

 private:
  // The next n bytes, or null (and truncated) when fewer are left.
  const unsigned char* Take(size_t n);

  std::string_view body_;
  size_t pos_ = 0;
  bool truncated_ = false;
};

// Collects the bytes of successive reads and cuts whole messages out of
// them. Single-threaded.
class Framer {
 public:
  void Append(std::string_view bytes);

  // The next whole message; empty when more bytes are needed. A length field
  // below 16 or above kMaxMessage gives kErrBadLength, and the stream is not
  // usable afterwards.
  [[nodiscard]] base::Result<std::optional<Message>> Next();

  // Bytes held that do not yet form a whole message.
  size_t Pending() const { return pending_.size() - start_; }

 private:
  std::string pending_;
  size_t start_ = 0;  // Bytes before start_ were handed out already.
};

}  // namespace ei
