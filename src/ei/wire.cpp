#include "ei/wire.h"

#include <bit>
#include <cstring>

#include "ei/ei_errors.h"

namespace ei {

namespace {

void PutLE(std::string& buf, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) buf.push_back(static_cast<char>(v >> (8 * i)));
}

void StoreLE(char* at, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<char>(v >> (8 * i));
}

uint64_t LoadLE(const unsigned char* at, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= static_cast<uint64_t>(at[i]) << (8 * i);
  return v;
}

constexpr size_t Padded(size_t n) { return (n + 3) & ~size_t{3}; }

}  // namespace

MessageWriter::MessageWriter(uint64_t object, uint32_t opcode) : object_(object), opcode_(opcode) {
  buf_.assign(kHeaderSize, '\0');
}

MessageWriter& MessageWriter::U32(uint32_t v) {
  PutLE(buf_, v, 4);
  return *this;
}

MessageWriter& MessageWriter::I32(int32_t v) { return U32(static_cast<uint32_t>(v)); }

MessageWriter& MessageWriter::U64(uint64_t v) {
  PutLE(buf_, v, 8);
  return *this;
}

MessageWriter& MessageWriter::F32(float v) { return U32(std::bit_cast<uint32_t>(v)); }

MessageWriter& MessageWriter::String(std::string_view v) {
  // Our own texts are short names; nothing near the message limit.
  U32(static_cast<uint32_t>(v.size() + 1));
  buf_.append(v);
  buf_.append(Padded(v.size() + 1) - v.size(), '\0');
  return *this;
}

std::string MessageWriter::Finish() {
  StoreLE(buf_.data(), object_, 8);
  StoreLE(buf_.data() + 8, buf_.size(), 4);
  StoreLE(buf_.data() + 12, opcode_, 4);
  return std::move(buf_);
}

const unsigned char* ArgReader::Take(size_t n) {
  if (truncated_ || body_.size() - pos_ < n) {
    truncated_ = true;
    return nullptr;
  }
  const auto* at = reinterpret_cast<const unsigned char*>(body_.data()) + pos_;
  pos_ += n;
  return at;
}

uint32_t ArgReader::U32() {
  const unsigned char* at = Take(4);
  return at == nullptr ? 0 : static_cast<uint32_t>(LoadLE(at, 4));
}

int32_t ArgReader::I32() { return static_cast<int32_t>(U32()); }

uint64_t ArgReader::U64() {
  const unsigned char* at = Take(8);
  return at == nullptr ? 0 : LoadLE(at, 8);
}

float ArgReader::F32() { return std::bit_cast<float>(U32()); }

std::string ArgReader::String() {
  const uint32_t len = U32();
  if (len == 0 || truncated_) return {};
  // 64-bit sums: a length near 4 GiB must not wrap before the check in Take.
  const unsigned char* at = Take(Padded(static_cast<size_t>(len)));
  if (at == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(at), len - 1);
}

void Framer::Append(std::string_view bytes) {
  // Drop what was handed out before growing, so the buffer holds at most
  // one partial message and one read.
  if (start_ > 0) {
    pending_.erase(0, start_);
    start_ = 0;
  }
  pending_.append(bytes);
}

base::Result<std::optional<Message>> Framer::Next() {
  const size_t have = pending_.size() - start_;
  if (have < kHeaderSize) return std::nullopt;
  const auto* head = reinterpret_cast<const unsigned char*>(pending_.data()) + start_;
  const auto length = static_cast<uint32_t>(LoadLE(head + 8, 4));
  if (length < kHeaderSize || length > kMaxMessage) return base::Fail(BadLengthError(length));
  if (have < length) return std::nullopt;
  Message m;
  m.object = LoadLE(head, 8);
  m.opcode = static_cast<uint32_t>(LoadLE(head + 12, 4));
  m.body.assign(pending_, start_ + kHeaderSize, length - kHeaderSize);
  start_ += length;
  if (start_ == pending_.size()) {
    pending_.clear();
    start_ = 0;
  }
  return m;
}

}  // namespace ei
