#include "proto/split.h"

#include <gtest/gtest.h>

#include <string>

#include "proto/clip_joiner.h"

namespace proto {
namespace {

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + i / 251);
  return s;
}

TEST(Split, CutsIntoChunksWithLastOnTheFinalOne) {
  struct Case {
    size_t size;
    std::vector<size_t> chunks;
  };
  const Case cases[] = {
      {0, {0}},
      {1, {1}},
      {32767, {32767}},
      {32768, {32768}},
      {32769, {32768, 1}},
      {65536, {32768, 32768}},
      {100000, {32768, 32768, 32768, 1696}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string data = Pattern(c.size);
    const std::vector<Msg> msgs = Split(TFile, 77, FileData, data);
    ASSERT_EQ(msgs.size(), c.chunks.size());
    std::string joined;
    for (size_t i = 0; i < msgs.size(); ++i) {
      EXPECT_EQ(msgs[i].type, TFile);
      EXPECT_EQ(msgs[i].seq, 77u);
      EXPECT_EQ(msgs[i].kind, FileData);
      EXPECT_EQ(msgs[i].data.size(), c.chunks[i]);
      EXPECT_EQ(msgs[i].last, i + 1 == msgs.size());
      joined += msgs[i].data;
    }
    EXPECT_EQ(joined, data);
  }
}

TEST(Split, SplitClipIsTextChunks) {
  const std::vector<Msg> msgs = SplitClip(9, "안녕");
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].type, TClip);
  EXPECT_EQ(msgs[0].kind, ClipText);
  EXPECT_EQ(msgs[0].seq, 9u);
  EXPECT_TRUE(msgs[0].last);
  EXPECT_EQ(msgs[0].data, "안녕");
}

Msg Chunk(uint32_t seq, uint8_t kind, std::string data, bool last) {
  Msg m;
  m.type = TClip;
  m.seq = seq;
  m.kind = kind;
  m.data = std::move(data);
  m.last = last;
  return m;
}

TEST(ClipJoiner, JoinsWhatSplitCut) {
  ClipJoiner j;
  for (const size_t size : {size_t{0}, size_t{5}, size_t{32768}, size_t{100000}}) {
    SCOPED_TRACE(size);
    const std::string data = Pattern(size);
    const std::vector<Msg> msgs = Split(TFile, static_cast<uint32_t>(size), FileOffer, data);
    for (size_t i = 0; i + 1 < msgs.size(); ++i) {
      const Joined r = j.Add(kMaxFileList, msgs[i]);
      EXPECT_FALSE(r.done);
      EXPECT_FALSE(r.too_big);
      EXPECT_EQ(r.kind, 0);
      EXPECT_TRUE(r.data.empty());
    }
    const Joined r = j.Add(kMaxFileList, msgs.back());
    EXPECT_TRUE(r.done);
    EXPECT_FALSE(r.too_big);
    EXPECT_EQ(r.kind, FileOffer);
    EXPECT_EQ(r.data, data);
  }
}

TEST(ClipJoiner, NewSequenceDropsAnUnfinishedOne) {
  ClipJoiner j;
  EXPECT_FALSE(j.Add(100, Chunk(5, 1, "old-", false)).done);
  const Joined r = j.Add(100, Chunk(6, 1, "new", true));
  EXPECT_TRUE(r.done);
  EXPECT_EQ(r.data, "new");
}

TEST(ClipJoiner, KindIsTheFirstChunks) {
  ClipJoiner j;
  EXPECT_FALSE(j.Add(100, Chunk(1, FileHead, "a", false)).done);
  const Joined r = j.Add(100, Chunk(1, FileOffer, "b", true));
  EXPECT_TRUE(r.done);
  EXPECT_EQ(r.kind, FileHead);
  EXPECT_EQ(r.data, "ab");
}

TEST(ClipJoiner, SameSeqAfterTheEndStartsAgain) {
  ClipJoiner j;
  EXPECT_TRUE(j.Add(100, Chunk(3, 1, "one", true)).done);
  const Joined r = j.Add(100, Chunk(3, 2, "two", true));
  EXPECT_TRUE(r.done);
  EXPECT_EQ(r.kind, 2);
  EXPECT_EQ(r.data, "two");
}

TEST(ClipJoiner, LimitIsReportedAtTheLastChunkOnly) {
  ClipJoiner j;
  // Exactly the limit fits.
  EXPECT_FALSE(j.Add(6, Chunk(1, 1, "abc", false)).done);
  Joined r = j.Add(6, Chunk(1, 1, "def", true));
  EXPECT_TRUE(r.done);
  EXPECT_EQ(r.data, "abcdef");

  // One byte more does not, and is told only at the end.
  r = j.Add(6, Chunk(2, 1, "abcd", false));
  EXPECT_FALSE(r.too_big);
  r = j.Add(6, Chunk(2, 1, "efg", false));
  EXPECT_FALSE(r.too_big);
  EXPECT_FALSE(r.done);
  r = j.Add(6, Chunk(2, 1, "h", true));
  EXPECT_TRUE(r.too_big);
  EXPECT_FALSE(r.done);
  EXPECT_EQ(r.kind, 1);
  EXPECT_TRUE(r.data.empty());

  // The next sequence is joined normally.
  r = j.Add(6, Chunk(3, 1, "ok", true));
  EXPECT_TRUE(r.done);
  EXPECT_FALSE(r.too_big);
  EXPECT_EQ(r.data, "ok");
}

TEST(ClipJoiner, OddLimits) {
  struct Case {
    int64_t limit;
    size_t size;
    bool done;
  };
  const Case cases[] = {
      {0, 0, true}, {0, 1, false}, {-1, 0, false}, {INT64_MIN, 5, false}, {INT64_MAX, 5, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    ClipJoiner j;
    const Joined r = j.Add(c.limit, Chunk(1, 1, std::string(c.size, 'x'), true));
    EXPECT_EQ(r.done, c.done);
    EXPECT_EQ(r.too_big, !c.done);
  }
}

TEST(ClipJoiner, HeldBytesComeBackWhateverEndsTheSequence) {
  // Two links share the node's budget; each link has its own.
  HeldBytes node(10);
  HeldBytes link_a(6, &node), link_b(6, &node);
  struct Step {
    const char* what;
    HeldBytes* budget;  // whose joiner the chunk goes to
    Msg chunk;
    bool done;
    bool too_big;
    size_t a, b;  // held per link afterwards
  };
  ClipJoiner ja(&link_a), jb(&link_b);
  const std::vector<Step> steps = {
      {"a begins", &link_a, Chunk(1, 1, "abcd", false), false, false, 4, 0},
      {"a ends: its bytes leave with the text", &link_a, Chunk(1, 1, "e", true), true, false, 0, 0},
      {"a begins again", &link_a, Chunk(2, 1, "abcd", false), false, false, 4, 0},
      {"a newer sequence drops the older one", &link_a, Chunk(3, 1, "xy", false), false, false, 2, 0},
      {"past the link's budget: refused at once", &link_a, Chunk(3, 1, "12345", false), false, false, 0, 0},
      {"the refused one is told at its end", &link_a, Chunk(3, 1, "z", true), false, true, 0, 0},
      {"b takes its share", &link_b, Chunk(1, 1, "123456", false), false, false, 0, 6},
      {"a is within its own but not the node's", &link_a, Chunk(4, 1, "abcde", false), false, false, 0, 6},
      {"a small one still fits in all", &link_a, Chunk(5, 1, "abcd", false), false, false, 4, 6},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    const Joined r = (s.budget == &link_a ? ja : jb).Add(100, s.chunk);
    EXPECT_EQ(r.done, s.done);
    EXPECT_EQ(r.too_big, s.too_big);
    EXPECT_EQ(link_a.Held(), s.a);
    EXPECT_EQ(link_b.Held(), s.b);
    EXPECT_EQ(node.Held(), s.a + s.b);
  }
  // The link ends: its joiners give everything back.
  jb.Reset();
  EXPECT_EQ(link_b.Held(), 0u);
  {
    ClipJoiner gone(&link_b);
    (void)gone.Add(100, Chunk(9, 1, "abc", false));
    EXPECT_EQ(node.Held(), 7u);
  }
  EXPECT_EQ(link_b.Held(), 0u);
  EXPECT_EQ(node.Held(), 4u);
}

}  // namespace
}  // namespace proto
