#include "proto/reader.h"

#include <algorithm>
#include <cstring>

#include "base/try.h"
#include "proto/codec.h"
#include "proto/proto_errors.h"

namespace proto {

Reader::Reader(ByteSource& source, base::BufferPool* pool)
    : source_(&source),
      pool_(pool),
      buf_(std::make_unique_for_overwrite<char[]>(kReadBuffer)),
      payload_(std::make_unique_for_overwrite<char[]>(kMaxFrame)) {}

base::Result<void> Reader::ReadFull(char* dst, size_t n) {
  while (n > 0) {
    if (buf_pos_ == buf_end_) {
      // A read at least as long as the buffer goes straight to its place;
      // shorter ones fill the buffer so small frames cost one read between
      // them.
      char* into = n >= kReadBuffer ? dst : buf_.get();
      const size_t want = n >= kReadBuffer ? n : kReadBuffer;
      const size_t got = TRY(source_->ReadSome(into, want));
      if (got == 0) return base::Fail(base::Error(kErrEndOfStream, "EOF"));
      if (got > want) return base::Fail(ErrBadFrame());  // a broken source; never trust its count
      if (into == dst) {
        dst += got;
        n -= got;
        continue;
      }
      buf_pos_ = 0;
      buf_end_ = got;
    }
    const size_t k = std::min(n, buf_end_ - buf_pos_);
    std::memcpy(dst, buf_.get() + buf_pos_, k);
    buf_pos_ += k;
    dst += k;
    n -= k;
  }
  return {};
}

base::Result<Msg> Reader::Read() {
  char head[2];
  TRY(ReadFull(head, sizeof head));
  const size_t len =
      static_cast<size_t>(static_cast<unsigned char>(head[0])) << 8 | static_cast<unsigned char>(head[1]);
  if (len == 0) return base::Fail(ErrBadFrame());
  // The data of a large clipboard or file frame is read straight into the
  // message: one copy of it less, on the task that reads the link.
  constexpr size_t kPrefix = 1 + kClipHeader;
  if (len >= kDirectData) {
    TRY(ReadFull(payload_.get(), kPrefix));
    const auto type = static_cast<uint8_t>(payload_[0]);
    if (type == TClip || type == TFile) {
      Msg m = TRY(Decode(std::string_view(payload_.get(), kPrefix)));
      // A batch's data goes into a buffer given back by the task that wrote
      // an earlier piece; every piece but a file's last has the same length.
      if (type == TFile && m.kind == FileData && pool_ != nullptr) m.data = pool_->Take();
      // The length handed to the callback is not used: when the string has
      // to grow from a capacity of its own, g++ 12's library hands over the
      // new capacity instead (up to twice the old), and reading that much
      // would take the next frame's bytes.
      const size_t want = len - kPrefix;
      base::Result<void> got;
      m.data.resize_and_overwrite(want, [&](char* p, size_t) {
        got = ReadFull(p, want);
        return got ? want : 0;
      });
      TRY(std::move(got));
      return m;
    }
    TRY(ReadFull(payload_.get() + kPrefix, len - kPrefix));
  } else {
    TRY(ReadFull(payload_.get(), len));
  }
  return Decode(std::string_view(payload_.get(), len));
}

}  // namespace proto
