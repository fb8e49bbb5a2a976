// The receiver's acknowledgements: never more than one per 32 KiB written,
// one for a run of pieces taken together, and never so late that the sender
// runs out of window.
#include "app/files/receiver.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "app/files/batch.h"
#include "files_fixture.h"
#include "proto/split.h"

namespace app {
namespace {

// Records what the receiver answers.
class Pipe final : public FilePipe {
 public:
  bool QueueFile(proto::Msg, std::stop_token) override { return true; }
  bool QueueOut(proto::Msg m) override {
    out.push_back(std::move(m));
    return true;
  }
  std::stop_token LinkDone() const override { return done.get_token(); }
  int64_t MinRTT() const override { return 0; }

  std::stop_source done;
  std::vector<proto::Msg> out;
};

class Host final : public FileHost {
 public:
  explicit Host(const std::filesystem::path& dir)
      : stage_((dir / "stage").string(), nullptr, [dir] { return (dir / "Downloads").string(); }) {}
  Transfers& Rows() override { return rows_; }
  const Staging& Stage() override { return stage_; }
  bool ClipOn() override { return false; }
  bool Spawn(std::string, std::function<void(std::stop_token)>) override { return false; }

 private:
  Transfers rows_;
  Staging stage_;
};

int64_t AckValue(const proto::Msg& m) {
  int64_t v = 0;
  for (unsigned char c : m.data) v = (v << 8) | c;
  return v;
}

constexpr uint32_t kSeq = 9;
constexpr int64_t kPiece = 32768;

class Acks : public ::testing::Test {
 protected:
  // Starts a "save" batch of one file of `size` bytes.
  void Start(int64_t size) {
    proto::FileList list{"save", {proto::FileItem{"f.bin", size, false, 0}}, size};
    for (const proto::Msg& m : proto::Split(proto::TFile, kSeq, proto::FileHead, proto::Marshal(list))) {
      recv.Handle(m);
    }
    ASSERT_EQ(recv.Current(), kSeq);
    ASSERT_TRUE(pipe.out.empty());
  }
  void Data(int64_t n, bool more) {
    recv.Handle(FileMsg(proto::FileData, kSeq, std::string(static_cast<size_t>(n), 'd')), more);
  }
  // The counts acknowledged so far, in order.
  std::vector<int64_t> Acked() const {
    std::vector<int64_t> v;
    for (const proto::Msg& m : pipe.out) {
      EXPECT_EQ(m.kind, proto::FileAck);
      EXPECT_EQ(m.seq, kSeq);
      EXPECT_EQ(m.data.size(), 8u);
      v.push_back(AckValue(m));
    }
    return v;
  }

  testing::TempDir dir;
  Pipe pipe;
  Host host{dir.Path()};
  BatchReceiver recv{std::weak_ptr<FilePipe>(), pipe, host, "peer", "peer"};
};

TEST_F(Acks, OnePerPieceWhenEachArrivesAlone) {
  Start(4 * kPiece);
  for (int i = 0; i < 3; ++i) Data(kPiece, false);
  EXPECT_EQ(Acked(), (std::vector<int64_t>{kPiece, 2 * kPiece, 3 * kPiece}));
}

TEST_F(Acks, SmallPiecesAreAckedOncePer32KiB) {
  Start(10 * kPiece);
  for (int i = 0; i < 100; ++i) Data(1000, false);
  // 100000 bytes: acks at the first count of 32768 or more past the last.
  EXPECT_EQ(Acked(), (std::vector<int64_t>{33000, 66000, 99000}));
}

TEST_F(Acks, ARunOfWaitingPiecesGetsOneAckAtItsEnd) {
  Start(16 * kPiece);
  Data(kPiece, true);
  Data(kPiece, true);
  EXPECT_TRUE(Acked().empty());
  Data(kPiece, false);
  EXPECT_EQ(Acked(), (std::vector<int64_t>{3 * kPiece}));
}

TEST_F(Acks, ALongRunIsAckedBeforeTheSendersSmallestWindowRunsOut) {
  Start(16 * kPiece);
  for (int i = 0; i < 9; ++i) Data(kPiece, true);
  // Every kFileAckMost bytes at the latest: half the smallest window.
  ASSERT_EQ(kFileAckMost, 4 * kPiece);
  EXPECT_EQ(Acked(), (std::vector<int64_t>{4 * kPiece, 8 * kPiece}));
}

TEST_F(Acks, AnAckHeldForARunGoesWhenTheRunEndsWithAnotherMessage) {
  Start(16 * kPiece);
  Data(kPiece, true);
  Data(kPiece, true);
  // The run ends with a message that is not this batch's data.
  recv.Handle(FileMsg(proto::FileCancel, kSeq + 1, "x"), false);
  EXPECT_EQ(Acked(), (std::vector<int64_t>{2 * kPiece}));
  // And one held when the task stops taking messages for another reason.
  Data(kPiece, true);
  EXPECT_EQ(Acked().size(), 1u);
  recv.Settle();
  EXPECT_EQ(Acked(), (std::vector<int64_t>{2 * kPiece, 3 * kPiece}));
  recv.Settle();
  EXPECT_EQ(Acked().size(), 2u);
}

TEST_F(Acks, AFailedBatchIsNeverAcked) {
  Start(kPiece);
  Data(kPiece, true);
  // More than the list holds: the batch fails with the next piece.
  Data(kPiece, false);
  ASSERT_EQ(pipe.out.size(), 1u);
  EXPECT_EQ(pipe.out[0].kind, proto::FileFail);
  recv.Settle();
  EXPECT_EQ(pipe.out.size(), 1u);
}

}  // namespace
}  // namespace app
