#include "proto/reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/buffer_pool.h"
#include "proto/bytes.h"
#include "proto/codec.h"
#include "proto/proto_errors.h"

namespace proto {
namespace {

using proto_test::Unhex;

std::string Frames(const std::vector<Msg>& msgs) {
  std::string out;
  for (const Msg& m : msgs) EXPECT_TRUE(Append(out, m).has_value());
  return out;
}

std::vector<Msg> SomeMessages() {
  std::vector<Msg> msgs;
  Msg m;
  m.type = TMove;
  m.x = -5;
  m.y = 7;
  msgs.push_back(m);
  m = {};
  m.type = TInfo;
  m.data.assign(kMaxFrame - 1, 'i');  // the longest frame, past the read buffer
  msgs.push_back(m);
  m = {};
  m.type = TLeave;
  msgs.push_back(m);
  m = {};
  m.type = TClip;
  m.seq = 3;
  m.kind = ClipText;
  m.data.assign(Reader::kReadBuffer - 9, 'c');  // ends right at the buffer's end
  msgs.push_back(m);
  m = {};
  m.type = TFile;
  m.seq = 4;
  m.kind = FileData;
  m.data.assign(Reader::kReadBuffer, 'f');
  m.last = true;
  msgs.push_back(m);
  m = {};
  m.type = TBye;
  msgs.push_back(m);
  return msgs;
}

TEST(Reader, ReadsEveryFrameWhateverTheSourceHandsOut) {
  std::vector<Msg> msgs = SomeMessages();
  // An undefined type, which cannot be encoded: read, then ignored by the link.
  const std::string stream = Frames(msgs) + Unhex("00 03 2a 01 02");
  msgs.emplace_back().type = 42;
  for (const size_t max_read : {size_t{1}, size_t{2}, size_t{3}, size_t{1000}, Reader::kReadBuffer, SIZE_MAX}) {
    SCOPED_TRACE(max_read);
    BufferSource src(stream, max_read);
    Reader r = NewReader(src);
    for (const Msg& want : msgs) {
      auto got = r.Read();
      ASSERT_TRUE(got.has_value()) << got.error().Text();
      EXPECT_EQ(*got, want);
    }
    auto end = r.Read();
    ASSERT_FALSE(end.has_value());
    EXPECT_TRUE(end.error().Is(kErrEndOfStream));
  }
}

TEST(Reader, StreamErrors) {
  struct Case {
    const char* name;
    std::string stream;
    const base::ErrorId* want;
  };
  const Case cases[] = {
      {"empty stream", "", &kErrEndOfStream},
      {"one length byte", Unhex("00"), &kErrEndOfStream},
      {"length without the frame", Unhex("00 09"), &kErrEndOfStream},
      {"frame cut short", Unhex("00 09 0c 00 00 00 01 00"), &kErrEndOfStream},
      {"zero length", Unhex("00 00 0c 00 00 00 01 00 00 00 02"), &kErrBadFrame},
      {"payload too short for its type", Unhex("00 02 0c 00"), &kErrBadFrame},
      {"long frame cut short", Unhex("ff ff 05") + std::string(20000, 'x'), &kErrEndOfStream},
      {"file frame cut in its header", Unhex("04 07 07 00 00"), &kErrEndOfStream},
      {"file frame cut in its data", Unhex("04 07 07 00 00 00 01 00 02") + std::string(1000, 'f'), &kErrEndOfStream},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BufferSource src(c.stream);
    Reader r(src);
    auto m = r.Read();
    ASSERT_FALSE(m.has_value());
    EXPECT_TRUE(m.error().Is(*c.want)) << m.error().Text();
  }
}

TEST(Reader, ZeroLengthReadsNothingMore) {
  const std::string stream = Unhex("00 00 0b 00 01 0b");
  BufferSource src(stream, 2);
  Reader r(src);
  auto m = r.Read();
  ASSERT_FALSE(m.has_value());
  EXPECT_TRUE(m.error().Is(kErrBadFrame));
  EXPECT_EQ(src.Remaining(), 4u);
}

// A source that fails the way a connection does, after handing out some bytes.
class FailingSource final : public ByteSource {
 public:
  FailingSource(std::string bytes, base::Error err) : bytes_(std::move(bytes)), err_(std::move(err)) {}
  base::Result<size_t> ReadSome(char* buf, size_t n) override {
    if (bytes_.empty()) return base::Fail(err_);
    const size_t k = std::min(n, bytes_.size());
    bytes_.copy(buf, k);
    bytes_.erase(0, k);
    return k;
  }

 private:
  std::string bytes_;
  base::Error err_;
};

// A source that claims more bytes than it was asked for, or none at all.
class LyingSource final : public ByteSource {
 public:
  explicit LyingSource(size_t extra) : extra_(extra) {}
  base::Result<size_t> ReadSome(char*, size_t n) override { return extra_ == 0 ? 0 : n + extra_; }

 private:
  size_t extra_;
};

TEST(Reader, SourceErrorsPassThroughUnchanged) {
  static constexpr base::ErrorId kDeadline{"test.deadline"};
  const base::Error deadline(kDeadline, "deadline");
  for (const char* hex : {"", "00 09 0c 00", "00 01 0b 00"}) {
    SCOPED_TRACE(hex);
    FailingSource src(Unhex(hex), deadline);
    Reader r(src);
    base::Result<Msg> m = r.Read();
    if (std::string_view(hex) == "00 01 0b 00") {
      ASSERT_TRUE(m.has_value());  // one whole frame, then the failure
      m = r.Read();
    }
    ASSERT_FALSE(m.has_value());
    EXPECT_TRUE(m.error().Is(kDeadline));
    EXPECT_FALSE(m.error().Is(kErrBadFrame));
  }
}

TEST(Reader, BrokenSourceCountsAreErrorsNotOverruns) {
  LyingSource none(0);
  Reader a(none);
  auto m = a.Read();
  ASSERT_FALSE(m.has_value());
  EXPECT_TRUE(m.error().Is(kErrEndOfStream));

  LyingSource too_many(100);
  Reader b(too_many);
  m = b.Read();
  ASSERT_FALSE(m.has_value());
  EXPECT_TRUE(m.error().Is(kErrBadFrame));
}

TEST(Reader, BufferedCountsBytesHeldButNotConsumed) {
  // Three frames of 3 bytes each, handed out in reads of at most `max_read`.
  const std::string stream = Unhex("00 01 0b 00 02 04 78 00 01 10");
  struct Case {
    const char* name;
    size_t max_read;
    std::vector<size_t> after;  // Buffered() before the first Read and after each
  };
  const Case cases[] = {
      {"all at once", SIZE_MAX, {0, 7, 3, 0}},
      {"byte by byte", 1, {0, 0, 0, 0}},
      {"four at a time", 4, {0, 1, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BufferSource src(stream, c.max_read);
    Reader r(src);
    EXPECT_EQ(r.Buffered(), c.after[0]);
    for (size_t i = 1; i < c.after.size(); ++i) {
      ASSERT_TRUE(r.Read().has_value());
      EXPECT_EQ(r.Buffered(), c.after[i]) << "after frame " << i;
    }
  }
}

TEST(Reader, KeepsWorkingAfterAMove) {
  const std::string stream = Unhex("00 01 0b 00 01 10 00 01 0b");
  BufferSource src(stream);
  Reader a(src);
  ASSERT_EQ(a.Read()->type, TLeave);  // the rest now sits in a's buffer
  Reader b = std::move(a);
  ASSERT_EQ(b.Read()->type, TDrag);
  ASSERT_EQ(b.Read()->type, TLeave);
}

// With a pool, a file batch's data pieces are read into the buffers given
// back to it; other large frames, which are joined or refused rather than
// written out piece by piece, never take one.
TEST(Reader, ReadsFileDataIntoBuffersGivenBack) {
  auto frame = [](uint8_t type, uint8_t kind, size_t n) {
    Msg m;
    m.type = type;
    m.kind = kind;
    m.seq = 1;
    m.data.assign(n, static_cast<char>('a' + kind));
    return m;
  };
  struct Case {
    const char* name;
    Msg msg;
    bool reused;
  };
  const Case cases[] = {
      {"a full piece", frame(TFile, FileData, FileChunk), true},
      {"a file's short last piece", frame(TFile, FileData, 2000), true},
      {"a piece larger than the buffer", frame(TFile, FileData, kMaxClipData), false},
      {"a list piece", frame(TFile, FileHead, FileChunk), false},
      {"an offer piece", frame(TFile, FileOffer, FileChunk), false},
      {"clipboard text", frame(TClip, ClipText, ClipChunk), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::BufferPool pool(4, FileChunk, kMaxClipData);
    std::string spare;
    spare.reserve(FileChunk);
    const char* mem = spare.data();
    pool.Give(std::move(spare));
    const std::string stream = Frames({c.msg});
    BufferSource src(stream);
    Reader r(src, &pool);
    auto got = r.Read();
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(*got, c.msg);
    EXPECT_EQ(got->data.data() == mem, c.reused);
    EXPECT_EQ(pool.Kept(), c.reused || c.msg.data.size() > FileChunk ? 0u : 1u);
  }
}

}  // namespace
}  // namespace proto
