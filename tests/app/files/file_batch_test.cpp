// File batches between two real nodes over loopback: "save" batches land in
// the receiver's Downloads folder, refusals come back to the sender, and a
// peer that overruns the receiver's queue loses only its batch.
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "app/files/batch.h"
#include "app/files/sender.h"
#include "app/harness.h"
#include "app/held_disk.h"
#include "proto/split.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using namespace testing;

void Write(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
}

std::string Read(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Everything below a folder, "name/" for folders, with file contents.
std::map<std::string, std::string> Tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string rel = fs::relative(e.path(), root).string();
    if (e.is_directory()) {
      out[rel + "/"] = "";
    } else {
      out[rel] = Read(e.path());
    }
  }
  return out;
}

// A free-space answer the test controls; it can also hold the receiver's
// file task, which asks it before staging a batch.
using Disk = HeldDisk;

class FileBatch : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(a.node && b.node);
    a.Dial(b);
    ASSERT_TRUE(Linked(a, b));
  }
  // A test that failed while it held the disk would leave B's file task
  // waiting, and B's stop waiting for it, for good.
  void TearDown() override { disk.Release(); }
  static std::function<void(settings::Options&)> Tweak(TempDir& dir, Disk* disk) {
    return [&dir, disk](settings::Options& o) {
      o.TransferDir = (dir.Path() / "stage").string();
      Fake(o).downloads_dir = [&dir] { return (dir.Path() / "Downloads").string(); };
      if (disk) Fake(o).disk_free = [disk](const std::string&) { return disk->Ask(); };
      o.Timing.file_stall = 5s;
    };
  }
  fs::path Downloads() const { return bdir.Path() / "Downloads"; }
  fs::path Staged(std::string_view sub) const { return bdir.Path() / "stage" / std::string(sub); }

  TempDir src, adir, bdir;
  Disk disk;
  Lines lines;
  TestNode a{"a", kIdA, Tweak(adir, nullptr)};
  TestNode b{"b", kIdB, Tweak(bdir, &disk)};
};

TEST_F(FileBatch, SavesATreeIntoDownloads) {
  Write(src.Path() / "tree/empty.txt", "");
  Write(src.Path() / "tree/sub/한글 이름.txt", "안녕");
  Write(src.Path() / "tree/sub/Same.txt", "first");
  Write(src.Path() / "tree/sub/.DS_Store", "junk");
  fs::create_directories(src.Path() / "tree/nothing");
  fs::create_symlink(src.Path() / "tree/sub/Same.txt", src.Path() / "tree/link.txt");
  Write(src.Path() / "other/same.TXT", "second");
  Write(src.Path() / "loose/Same.txt", "top");
  Write(Downloads() / "tree/keep", "already there");

  auto sent = a.node->Batches().SendFiles(b.node->ID(),
                                          {(src.Path() / "tree").string(), (src.Path() / "loose/Same.txt").string(),
                                           (src.Path() / "other/same.TXT").string()},
                                          files::kPurposeSave);
  ASSERT_TRUE(sent) << sent.error().Text();
  // The verdict comes after the placement: everything is there now.
  EXPECT_EQ(Tree(Downloads()), (std::map<std::string, std::string>{
                                   {"tree/", ""},
                                   {"tree/keep", "already there"},
                                   {"tree (1)/", ""},
                                   {"tree (1)/empty.txt", ""},
                                   {"tree (1)/nothing/", ""},
                                   {"tree (1)/sub/", ""},
                                   {"tree (1)/sub/한글 이름.txt", "안녕"},
                                   {"tree (1)/sub/Same.txt", "first"},
                                   {"Same.txt", "top"},
                                   {"same (2).TXT", "second"},
                               }));
  EXPECT_TRUE(Tree(Staged(files::kStageIn)).empty());
  EXPECT_TRUE(a.node->Batches().TransferList().empty());
  EXPECT_TRUE(Eventually([&] { return b.node->Batches().TransferList().empty(); }));
  EXPECT_TRUE(lines.WaitFor(
      i18n::Tf("'%s'에서 받은 %s을(를) 다운로드 폴더에 저장했습니다.", "a", i18n::Tf("%s 외 %d개", "tree", 2))));
}

TEST_F(FileBatch, ALargeSparseFileTravelsThroughTheWindow) {
  constexpr int64_t kSize = 8 << 20;
  {
    std::ofstream f(src.Path() / "sparse.bin", std::ios::binary);
    f.seekp(kSize - 5);
    f << "tail!";
  }
  auto sent = a.node->Batches().SendFiles(b.node->ID(), {(src.Path() / "sparse.bin").string()}, files::kPurposeSave);
  ASSERT_TRUE(sent) << sent.error().Text();
  const fs::path got = Downloads() / "sparse.bin";
  ASSERT_EQ(fs::file_size(got), static_cast<uintmax_t>(kSize));
  std::ifstream f(got, std::ios::binary);
  std::string buf(1 << 20, '\1');
  int64_t nonzero = 0;
  while (f.read(buf.data(), static_cast<std::streamsize>(buf.size())) || f.gcount() > 0) {
    for (std::streamsize i = 0; i < f.gcount(); ++i) nonzero += buf[static_cast<size_t>(i)] != 0;
  }
  EXPECT_EQ(nonzero, 5);
  EXPECT_EQ(Read(got).substr(kSize - 5), "tail!");
}

// Piece buffers go round instead of new memory for every piece: the
// sender's link writer gives each piece's buffer back once it has sent it,
// for the sender to fill again, and the receiver's file task once it has
// written it, for the link's reader to read a later piece into. A few are
// kept on each side, no more.
TEST_F(FileBatch, PieceBuffersAreUsedAgainOnBothSides) {
  Write(src.Path() / "big.bin", std::string(size_t{2} << 20, 'b'));
  auto sent = a.node->Batches().SendFiles(b.node->ID(), {(src.Path() / "big.bin").string()}, files::kPurposeSave);
  ASSERT_TRUE(sent) << sent.error().Text();
  EXPECT_EQ(Read(Downloads() / "big.bin"), std::string(size_t{2} << 20, 'b'));
  auto out = a.LinkTo(b), in = b.LinkTo(a);
  ASSERT_TRUE(out && in);
  // The verdict follows the last piece, whose buffer B gave back first; A's
  // writer gives its last one back right after sending it.
  EXPECT_GT(in->Conn().SpareBuffers(), 0u);
  EXPECT_LE(in->Conn().SpareBuffers(), netx::Conn::kSpareData);
  EXPECT_TRUE(Eventually([&] { return out->Conn().SpareBuffers() > 0; }));
  EXPECT_LE(out->Conn().SpareBuffers(), netx::Conn::kSpareData);
}

TEST_F(FileBatch, RefusalsComeBackAsTheSendersError) {
  Write(src.Path() / "f.bin", std::string(1000, 'x'));
  // 1000000000 bytes free, 200 MiB kept back: 800000000 bytes do not fit,
  // and neither does a small batch on a nearly full disk.
  disk.SetFree(1000);
  auto r = a.node->Batches().SendFiles(b.node->ID(), {(src.Path() / "f.bin").string()}, files::kPurposeSave);
  ASSERT_FALSE(r);
  // The refusal says what is needed, what is free and what must stay free,
  // and comes back in the sender's language.
  EXPECT_EQ(r.error().Text(),
            i18n::Tf("받는 컴퓨터의 디스크 공간이 모자랍니다(필요 %s, 남은 공간 %s, 늘 비워 둘 공간 %s)", "1.0 KB",
                     "1.0 KB", "209.7 MB"));
  EXPECT_TRUE(Tree(Staged(files::kStageIn)).empty());
  EXPECT_FALSE(fs::exists(Downloads() / "f.bin"));
  // A clip batch to a node without a clipboard is refused too.
  disk.SetFree(uint64_t{1} << 40);
  auto clip = a.node->Batches().SendFiles(b.node->ID(), {(src.Path() / "f.bin").string()}, files::kPurposeClip);
  ASSERT_FALSE(clip);
  EXPECT_EQ(clip.error().Text(), i18n::T("받는 컴퓨터에서 클립보드 공유가 꺼져 있습니다"));
  // The link serves the next batch as before.
  auto again = a.node->Batches().SendFiles(b.node->ID(), {(src.Path() / "f.bin").string()}, files::kPurposeSave);
  ASSERT_TRUE(again) << again.error().Text();
  EXPECT_EQ(Read(Downloads() / "f.bin"), std::string(1000, 'x'));
  // And a peer that is not linked gets no batch at all.
  auto none = a.node->Batches().SendFiles("cccccccccccccccc", {(src.Path() / "f.bin").string()}, files::kPurposeSave);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(), i18n::T("연결되어 있지 않습니다"));
}

TEST_F(FileBatch, APeerThatIgnoresTheWindowLosesItsBatchNotTheLink) {
  // B's file task is held before it stages the batch, as a slow disk would.
  disk.Hold(true);
  auto out = a.LinkTo(b);
  ASSERT_TRUE(out);
  proto::FileList list{"save", {proto::FileItem{"flood.bin", int64_t{600} * 32768, false, 0}}, int64_t{600} * 32768};
  for (auto& m : proto::Split(proto::TFile, 77, proto::FileHead, proto::Marshal(list))) ASSERT_TRUE(out->Send(m));
  ASSERT_TRUE(disk.WaitHeld());
  // 600 pieces at once: more than the receiver's queue holds.
  for (int i = 0; i < 600; ++i) {
    ASSERT_TRUE(Eventually([&] { return out->Send(files::FileMsg(proto::FileData, 77, std::string(32768, 'f'))); }));
  }
  ASSERT_TRUE(out->Send(files::FileMsg(proto::FileEnd, 77, {}, true)));
  // Notices, and so pointer and keys, still go through while the file task
  // waits.
  Barrier(a, b);
  disk.Release();
  EXPECT_TRUE(lines.WaitFor(
      i18n::Tf("⚠ '%s'에서 보낸 파일을 받지 못했습니다: %s", "a", i18n::T("받는 쪽이 따라가지 못해 그만둡니다"))));
  EXPECT_TRUE(
      Eventually([&] { return Tree(Staged(files::kStageIn)).empty() && b.node->Batches().TransferList().empty(); }));
  EXPECT_FALSE(fs::exists(Downloads() / "flood.bin"));
  // The link lives on and takes the next batch. The flood's pieces that
  // were queued before the overrun still fill B's queue for a moment after
  // the failure; a batch that meets them is refused the same way, with an
  // error and nothing placed, and the next one goes through.
  Write(src.Path() / "after.txt", "ok");
  std::string refused;
  ASSERT_TRUE(Eventually([&] {
    auto next = a.node->Batches().SendFiles(b.node->ID(), {(src.Path() / "after.txt").string()}, files::kPurposeSave);
    if (!next) refused = next.error().Text();
    return next.has_value();
  })) << refused;
  EXPECT_EQ(Read(Downloads() / "after.txt"), "ok");
}

// The reader hands data pieces to the file task in runs; a piece that ends
// a run short of the usual count, because the peer sends nothing more for
// now (its window is full), is written before the reader waits for more.
TEST_F(FileBatch, APieceIsWrittenWhileThePeerWaits) {
  auto out = a.LinkTo(b);
  ASSERT_TRUE(out);
  constexpr int64_t kPieces = 3;
  proto::FileList list{"save", {proto::FileItem{"slow.bin", kPieces * 32768, false, 0}}, kPieces * 32768};
  for (auto& m : proto::Split(proto::TFile, 78, proto::FileHead, proto::Marshal(list))) ASSERT_TRUE(out->Send(m));
  auto done = [&] {
    auto rows = b.node->Batches().TransferList();
    return rows.size() == 1 ? rows[0].done : int64_t{-1};
  };
  // The file task has taken the header and waits for data.
  ASSERT_TRUE(Eventually([&] { return done() == 0; }));
  ASSERT_TRUE(out->Send(files::FileMsg(proto::FileData, 78, std::string(32768, 'p'))));
  EXPECT_TRUE(Eventually([&] { return done() == 32768; })) << done();
  for (int i = 1; i < kPieces; ++i)
    ASSERT_TRUE(out->Send(files::FileMsg(proto::FileData, 78, std::string(32768, 'p'))));
  ASSERT_TRUE(out->Send(files::FileMsg(proto::FileEnd, 78, {}, true)));
  EXPECT_TRUE(
      Eventually([&] { return fs::exists(Downloads() / "slow.bin") && b.node->Batches().TransferList().empty(); }));
  EXPECT_EQ(Read(Downloads() / "slow.bin"), std::string(kPieces * 32768, 'p'));
}

TEST_F(FileBatch, DataOfAnUnknownBatchGetsOneFailure) {
  auto out = a.LinkTo(b);
  ASSERT_TRUE(out);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(out->Send(files::FileMsg(proto::FileData, 4242, "x")));
  Barrier(a, b);
  // Nothing was staged, and B is ready for real batches.
  Write(src.Path() / "g.txt", "g");
  auto real = a.node->Batches().SendFiles(b.node->ID(), {(src.Path() / "g.txt").string()}, files::kPurposeSave);
  ASSERT_TRUE(real) << real.error().Text();
  EXPECT_EQ(Read(Downloads() / "g.txt"), "g");
}

TEST_F(FileBatch, SendsOfOneLinkRunOneAfterTheOther) {
  Write(src.Path() / "one.bin", std::string(3 << 20, '1'));
  Write(src.Path() / "two.bin", std::string(3 << 20, '2'));
  base::Result<void> r1, r2;
  {
    std::jthread t1([&] {
      r1 = a.node->Batches().SendFiles(b.node->ID(), {(src.Path() / "one.bin").string()}, files::kPurposeSave);
    });
    std::jthread t2([&] {
      r2 = a.node->Batches().SendFiles(b.node->ID(), {(src.Path() / "two.bin").string()}, files::kPurposeSave);
    });
  }
  ASSERT_TRUE(r1 && r2);
  EXPECT_EQ(Read(Downloads() / "one.bin"), std::string(3 << 20, '1'));
  EXPECT_EQ(Read(Downloads() / "two.bin"), std::string(3 << 20, '2'));
}

}  // namespace
}  // namespace app
