#include <gtest/gtest.h>

#include "app/link/link_table.h"

namespace app {
namespace {

proto::Msg M(uint8_t type, int32_t x = 0) {
  proto::Msg m;
  m.type = type;
  m.x = x;
  return m;
}

std::vector<std::string> Shape(const std::vector<proto::Msg>& b) {
  std::vector<std::string> out;
  for (const auto& m : b) out.push_back(std::to_string(m.type) + ":" + std::to_string(m.x));
  return out;
}

TEST(CoalesceMoves, KeepsOnlyTheLastOfEachRunOfMoves) {
  struct Case {
    std::vector<proto::Msg> in;
    std::vector<std::string> want;
  } cases[] = {
      {{M(proto::TMove, 1), M(proto::TMove, 2), M(proto::TMove, 3), M(proto::TButton), M(proto::TMove, 4),
        M(proto::TMove, 5)},
       {"12:3", "13:0", "12:5"}},
      {{M(proto::TMove, 1), M(proto::TMove, 2)}, {"12:2"}},
      {{M(proto::TMove, 1)}, {"12:1"}},
      {{}, {}},
      {{M(proto::TKey), M(proto::TMove, 1), M(proto::TWheel, 9), M(proto::TMove, 2)}, {"15:0", "12:1", "14:9", "12:2"}},
  };
  for (auto& c : cases) {
    link::CoalesceMoves(c.in);
    EXPECT_EQ(Shape(c.in), c.want);
  }
}

proto::Msg Piece(int32_t n, size_t size = proto::FileChunk) {
  proto::Msg m = M(proto::TFile, n);
  m.kind = proto::FileData;
  m.data.assign(size, 'f');
  return m;
}

// One write of the link's writer: input that waits goes before any further
// file piece, pieces keep their order, and a write takes file data only up
// to its budget; the rest stays queued for the next write.
TEST(FillBatch, InputGoesBeforeFurtherFilePiecesWithinTheBudget) {
  constexpr size_t kPieces = link::kFileWriteBudget / proto::FileChunk;  // whole pieces one write may carry
  static_assert(kPieces >= 2);
  struct Case {
    const char* name;
    proto::Msg first;
    bool from_file;
    std::vector<proto::Msg> out, files;
    std::vector<std::string> want;
    size_t files_left;
  };
  std::vector<proto::Msg> many;
  for (int i = 2; i < 2 + static_cast<int>(kPieces) + 2; ++i) many.push_back(Piece(i));
  std::vector<std::string> within{"7:1", "12:8", "15:0"};
  for (int i = 2; i < 1 + static_cast<int>(kPieces); ++i) within.push_back("7:" + std::to_string(i));
  std::vector<proto::Msg> small;
  for (int i = 2; i < 12; ++i) small.push_back(Piece(i, 100));
  std::vector<std::string> all_small{"7:1"};
  for (int i = 2; i < 12; ++i) all_small.push_back("7:" + std::to_string(i));
  Case cases[] = {
      {"a file piece first",
       Piece(1),
       true,
       {M(proto::TMove, 7), M(proto::TMove, 8), M(proto::TKey)},
       many,
       within,
       many.size() - (kPieces - 1)},
      {"small pieces", Piece(1, 100), true, {}, small, all_small, 0},
      {"input first", M(proto::TMove, 1), false, {M(proto::TKey)}, {Piece(2)}, {"12:1", "15:0"}, 1},
      {"a clipboard chunk first", M(proto::TClip, 1), false, {}, {Piece(2)}, {"6:1"}, 1},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    base::Queue<proto::Msg> out(link::kOutQueue), files(64);
    for (auto& m : c.out) ASSERT_TRUE(out.TrySend(std::move(m)));
    for (auto& m : c.files) ASSERT_TRUE(files.TrySend(std::move(m)));
    std::vector<proto::Msg> batch{M(proto::TPing)};  // left from the previous write
    link::FillBatch(batch, std::move(c.first), c.from_file, out, files);
    EXPECT_EQ(Shape(batch), c.want);
    EXPECT_EQ(out.Len(), 0u);
    EXPECT_EQ(files.Len(), c.files_left);
    // What stays queued is the next pieces, in order.
    if (auto next = files.TryRecv(); next && c.from_file && c.files_left > 0) {
      EXPECT_EQ(next->x, static_cast<int32_t>(1 + kPieces));
    }
  }
}

}  // namespace
}  // namespace app
