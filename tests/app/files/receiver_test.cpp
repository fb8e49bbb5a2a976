// The receiver's acknowledgements: never more than one per 32 KiB written,
// one for a run of pieces taken together, and never so late that the sender
// runs out of window. And fetched batches: a receive that ends late never
// ends the next fetch of its Seq.
#include "app/files/receiver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "app/files/batch.h"
#include "base/task.h"
#include "files_fixture.h"
#include "i18n/i18n.h"
#include "proto/split.h"
#include "term/term.h"

namespace app {
namespace {

// Records what the receiver answers.
class Pipe final : public files::FilePipe {
 public:
  bool QueueFile(proto::Msg, std::stop_token) override { return true; }
  bool QueueOut(proto::Msg m) override {
    out.push_back(std::move(m));
    return true;
  }
  std::stop_token LinkDone() const override { return done.get_token(); }
  int64_t MinRTT() const override { return 0; }
  std::shared_ptr<files::FetchTable> Fetches() override { return fetches; }

  std::stop_source done;
  std::vector<proto::Msg> out;
  std::shared_ptr<files::FetchTable> fetches;  // null: the link asks for nothing
};

class Host final : public files::FileHost {
 public:
  explicit Host(const std::filesystem::path& dir)
      : stage_((dir / "stage").string(), nullptr, [dir] { return (dir / "Downloads").string(); }) {}
  files::Transfers& Rows() override { return rows_; }
  const files::Staging& Stage() override { return stage_; }
  bool ClipOn() override { return false; }
  bool Spawn(std::string, std::function<void(std::stop_token)>) override { return false; }

 private:
  files::Transfers rows_;
  files::Staging stage_;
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
    recv.Handle(files::FileMsg(proto::FileData, kSeq, std::string(static_cast<size_t>(n), 'd')), more);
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
  files::BatchReceiver recv{std::weak_ptr<files::FilePipe>(), pipe, host, "peer", "peer"};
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
  ASSERT_EQ(files::kFileAckMost, 4 * kPiece);
  EXPECT_EQ(Acked(), (std::vector<int64_t>{4 * kPiece, 8 * kPiece}));
}

TEST_F(Acks, AnAckHeldForARunGoesWhenTheRunEndsWithAnotherMessage) {
  Start(16 * kPiece);
  Data(kPiece, true);
  Data(kPiece, true);
  // The run ends with a message that is not this batch's data.
  recv.Handle(files::FileMsg(proto::FileCancel, kSeq + 1, "x"), false);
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

// How each fetch ended: its error text, or "ok:" and the size of its one
// staged file.
class Ends {
 public:
  files::FetchRef Req(int id) {
    auto r = std::make_shared<files::FetchReq>();
    r->done = [this, id](std::vector<std::filesystem::path> tops, std::optional<base::Error> err) {
      std::string text = err ? err->Text() : "ok:?";
      std::error_code ec;
      if (!err && tops.size() == 1) text = "ok:" + std::to_string(std::filesystem::file_size(tops[0], ec));
      std::lock_guard lock(mu_);
      texts_[id].push_back(text);
      cv_.notify_all();
    };
    return r;
  }
  // The texts of `id` once it has ended (empty when it does not within the
  // limit); every call to `done` adds one.
  std::vector<std::string> Await(int id) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(10), [&] { return !texts_[id].empty(); });
    return texts_[id];
  }
  bool Ended(int id) {
    std::lock_guard lock(mu_);
    return !texts_[id].empty();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<int, std::vector<std::string>> texts_;
};

// A receiver on a link that fetches, and the fetch table of that link.
struct FetchRig {
  FetchRig() {
    pipe.fetches = std::make_shared<files::FetchTable>(
        [this](std::string name, std::function<void(std::stop_token)> fn) {
          return tasks.Go(std::move(name), std::move(fn)).has_value();
        },
        &clock, std::chrono::seconds(15));
  }
  void Ask(const files::FetchRef& req) {
    pipe.fetches->Ask(
        kSeq, req, [](uint32_t) { return true; }, base::Error("closed"));
  }
  // The batch's header: one file of 4 pieces, for saving.
  void Head() {
    proto::FileList list{"save", {proto::FileItem{"f.bin", 4 * kPiece, false, 0}}, 4 * kPiece};
    for (const proto::Msg& m : proto::Split(proto::TFile, kSeq, proto::FileHead, proto::Marshal(list))) {
      recv.Handle(m);
    }
  }
  void Data() { recv.Handle(files::FileMsg(proto::FileData, kSeq, std::string(static_cast<size_t>(kPiece), 'd'))); }
  void End() { recv.Handle(files::FileMsg(proto::FileEnd, kSeq)); }
  // Regular files under the staging folder.
  int Staged() {
    int n = 0;
    std::error_code ec;
    for (std::filesystem::recursive_directory_iterator it(dir.Path() / "stage", ec), end; !ec && it != end;
         it.increment(ec)) {
      n += it->is_regular_file();
    }
    return n;
  }

  base::FakeClock clock;  // never advanced: no fetch here times out
  Ends ends;
  base::TaskGroup tasks;  // joined before the clock and `ends` go
  testing::TempDir dir;
  Pipe pipe;
  Host host{dir.Path()};
  files::BatchReceiver recv{std::weak_ptr<files::FilePipe>(), pipe, host, "peer", "peer"};
};

// The first fetch of a Seq ends while its batch is still being received,
// the same Seq is fetched again, and only then does the receive of the first
// batch reach its end. The new fetch waits for its own batch and gets it.
TEST(FetchedBatch, ALateEndOfAReceiveLeavesTheNextFetchOfItsSeqAlone) {
  struct Case {
    const char* name;
    bool cancel;  // given up here after one piece; else replaced after all four
    std::string first;
  } cases[] = {
      {"given up, then its next piece comes", true, std::string(i18n::T("받는 쪽에서 그만두었습니다"))},
      {"replaced, then its end comes", false, std::string(i18n::T("다시 가져오기 시작했습니다"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FetchRig rig;
    auto first = rig.ends.Req(1), second = rig.ends.Req(2);
    rig.Ask(first);
    rig.Head();
    ASSERT_EQ(rig.recv.Current(), kSeq);
    rig.Data();
    if (c.cancel) {
      rig.pipe.fetches->Cancel(kSeq, first);
    } else {
      for (int i = 0; i < 3; ++i) rig.Data();
    }
    rig.Ask(second);
    EXPECT_EQ(rig.ends.Await(1), std::vector<std::string>{c.first});
    // The first batch's late piece or end: the first receive is over.
    if (c.cancel) {
      rig.Data();
    } else {
      rig.End();
    }
    EXPECT_EQ(rig.pipe.fetches->Pending(), 1u);
    EXPECT_FALSE(rig.ends.Ended(2));
    // Nobody takes what the first batch left.
    EXPECT_EQ(rig.Staged(), 0);

    // The same Seq is sent again, whole.
    rig.Head();
    for (int i = 0; i < 4; ++i) rig.Data();
    rig.End();
    EXPECT_EQ(rig.ends.Await(2), std::vector<std::string>{"ok:" + std::to_string(4 * kPiece)});
    EXPECT_EQ(rig.ends.Await(1).size(), 1u);
    EXPECT_EQ(rig.pipe.fetches->Pending(), 0u);
    EXPECT_EQ(rig.Staged(), 1);
  }
}

// Every stamped console line while it lives; the tap runs on the printing
// caller's thread, so a line is here when the call that printed it returns.
class ConsoleLines {
 public:
  ConsoleLines() {
    term::SetTap([this](std::string_view line) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(line);
    });
  }
  ~ConsoleLines() { term::SetTap({}); }
  int Count(const std::string& line) {
    std::lock_guard lock(mu_);
    return static_cast<int>(std::count(lines_.begin(), lines_.end(), line));
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

// The sender cancels a batch under way. A fetch that waited for it ends with
// the sender's reason and tells the user itself; a pushed batch gets the
// cancel line. Either way what was staged goes, and the same Seq sent again
// starts afresh.
TEST(FetchedBatch, TheSendersCancelEndsTheFetchWithItsReasonAndNoCancelLine) {
  const std::string reason(i18n::T("응답이 없어 그만둡니다"));
  const std::string line = i18n::Tf("'%s'에서 파일 전송을 취소했습니다.", "peer");
  for (bool fetched : {true, false}) {
    SCOPED_TRACE(fetched ? "fetched" : "pushed");
    ConsoleLines lines;
    FetchRig rig;
    auto first = rig.ends.Req(1), second = rig.ends.Req(2);
    if (fetched) rig.Ask(first);
    rig.Head();
    ASSERT_EQ(rig.recv.Current(), kSeq);
    rig.Data();
    rig.recv.Handle(files::FileMsg(proto::FileCancel, kSeq, std::string(i18n::Key("응답이 없어 그만둡니다"))));
    if (fetched) {
      EXPECT_EQ(rig.ends.Await(1), std::vector<std::string>{reason});
    }
    EXPECT_EQ(lines.Count(line), fetched ? 0 : 1);
    EXPECT_EQ(rig.Staged(), 0);
    EXPECT_FALSE(rig.recv.Current());
    // Nothing is answered to a cancel.
    for (const proto::Msg& m : rig.pipe.out) EXPECT_EQ(m.kind, proto::FileAck);

    // Fetched (or pushed) again under the same Seq, the batch comes whole.
    if (fetched) rig.Ask(second);
    rig.Head();
    for (int i = 0; i < 4; ++i) rig.Data();
    rig.End();
    if (fetched) {
      EXPECT_EQ(rig.ends.Await(2), std::vector<std::string>{"ok:" + std::to_string(4 * kPiece)});
      EXPECT_EQ(rig.Staged(), 1);
    }
    ASSERT_FALSE(rig.pipe.out.empty());
    EXPECT_NE(rig.pipe.out.back().kind, proto::FileFail);
  }
}

// A fetch given up here after its batch's last piece: the batch came whole,
// so the sender hears FileDone, and nothing of it stays.
TEST(FetchedBatch, ABatchWholeAfterItsFetchWasGivenUpIsDoneAndRemoved) {
  FetchRig rig;
  auto req = rig.ends.Req(1);
  rig.Ask(req);
  rig.Head();
  for (int i = 0; i < 4; ++i) rig.Data();
  rig.pipe.fetches->Cancel(kSeq, req);
  rig.End();
  EXPECT_EQ(rig.ends.Await(1), std::vector<std::string>{std::string(i18n::T("받는 쪽에서 그만두었습니다"))});
  ASSERT_FALSE(rig.pipe.out.empty());
  EXPECT_EQ(rig.pipe.out.back().kind, proto::FileDone);
  EXPECT_EQ(rig.pipe.out.back().seq, kSeq);
  for (const proto::Msg& m : rig.pipe.out) EXPECT_NE(m.kind, proto::FileFail);
  EXPECT_EQ(rig.Staged(), 0);
  EXPECT_FALSE(rig.recv.Current());
  EXPECT_EQ(rig.pipe.fetches->Pending(), 0u);
}

}  // namespace
}  // namespace app
