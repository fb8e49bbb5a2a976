// The sender against a link edge that the test drives: what it queues, and
// how it answers a peer that stays silent or a source that shrinks.
#include "app/files/sender.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "app/files/batch.h"
#include "app/files/collect.h"
#include "files_fixture.h"
#include "i18n/i18n.h"

namespace app {
namespace {

using namespace std::chrono_literals;

// Takes every file message at once and records it; acks (when told to) as
// a receiver writing everything at once would.
class Pipe final : public files::FilePipe {
 public:
  explicit Pipe(files::FileSending* active, bool ack) : active_(active), ack_(ack) {}
  bool QueueFile(proto::Msg m, std::stop_token) override {
    std::lock_guard lock(mu_);
    if (m.kind == proto::FileData) {
      got_ += static_cast<int64_t>(m.data.size());
      if (ack_) {
        std::string d(8, '\0');
        for (int i = 0; i < 8; ++i) d[static_cast<size_t>(i)] = static_cast<char>(got_ >> (56 - 8 * i));
        active_->Handle(files::FileMsg(proto::FileAck, active_->Seq(), d));
      }
    }
    if (m.kind == proto::FileEnd && ack_) active_->Handle(files::FileMsg(proto::FileDone, active_->Seq()));
    file_.push_back(std::move(m));
    return true;
  }
  bool QueueOut(proto::Msg m) override {
    std::lock_guard lock(mu_);
    out_.push_back(std::move(m));
    return true;
  }
  std::stop_token LinkDone() const override { return done_.get_token(); }
  int64_t MinRTT() const override { return 0; }

  std::vector<proto::Msg> File() {
    std::lock_guard lock(mu_);
    return file_;
  }
  std::vector<proto::Msg> Out() {
    std::lock_guard lock(mu_);
    return out_;
  }
  std::stop_source done_;

 private:
  files::FileSending* active_;
  bool ack_;
  std::mutex mu_;
  int64_t got_ = 0;
  std::vector<proto::Msg> file_, out_;
};

struct Batch {
  files::Collected c;
  std::string json;
};

Batch Make(const std::vector<std::string>& paths) {
  auto c = files::CollectFiles(paths, 0);
  EXPECT_TRUE(c);
  c->list.purpose = "save";
  Batch b{std::move(*c), {}};
  b.json = proto::Marshal(b.c.list);
  return b;
}

TEST(SendBatch, PacksSmallFilesIntoFullPiecesAndEndsAtTheVerdict) {
  testing::TempDir dir;
  // 40 files of 1000 bytes: 40000 bytes travel in two pieces, not 40.
  for (int i = 0; i < 40; ++i)
    testing::WriteFile(dir.Path() / "t" / std::to_string(i), std::string(1000, 'a' + i % 26));
  testing::WriteFile(dir.Path() / "t/zz-empty", "");
  Batch b = Make({(dir.Path() / "t").string()});
  files::FileSending active(3);
  Pipe pipe(&active, true);
  files::Transfers rows;
  files::TransferTicket row = rows.Add(files::TransferRow{"p", "t", true, 0, b.c.list.total, 0});
  ASSERT_TRUE(files::SendBatch(pipe, active, b.c.list, b.json, b.c.sources, row, files::SendTiming{}));
  const auto msgs = pipe.File();
  ASSERT_EQ(msgs.size(), 4u);
  EXPECT_EQ(msgs[0].kind, proto::FileHead);
  EXPECT_TRUE(msgs[0].last);
  EXPECT_EQ(msgs[1].data.size(), 32768u);
  EXPECT_EQ(msgs[2].data.size(), 40000u - 32768u);
  EXPECT_EQ(msgs[3].kind, proto::FileEnd);
  for (const auto& m : msgs) EXPECT_EQ(m.seq, 3u);
  // The stream is the files' contents back to back, in list order.
  std::string stream = msgs[1].data + msgs[2].data;
  std::string want;
  for (size_t i = 0; i < b.c.list.items.size(); ++i) {
    if (!b.c.sources[i].empty()) want += testing::ReadFile(b.c.sources[i]);
  }
  EXPECT_EQ(stream, want);
  EXPECT_EQ(rows.List()[0].done, 40000);
  EXPECT_EQ(row.Window(), files::kFileWindow);
}

TEST(SendBatch, GivesUpWhenThePeerWithholdsAcks) {
  testing::TempDir dir;
  testing::WriteFile(dir.Path() / "big", std::string(1 << 20, 'x'));
  Batch b = Make({(dir.Path() / "big").string()});
  files::FileSending active(5);
  Pipe pipe(&active, false);
  files::Transfers rows;
  files::TransferTicket row = rows.Add(files::TransferRow{});
  files::SendTiming t;
  t.stall = 50ms;
  auto r = files::SendBatch(pipe, active, b.c.list, b.json, b.c.sources, row, t);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), i18n::T("받는 쪽의 응답이 없습니다"));
  // Exactly the window plus one piece went out before it stopped.
  EXPECT_EQ(rows.List()[0].done, files::kFileWindow + 32768);
  const auto out = pipe.Out();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].kind, proto::FileCancel);
  EXPECT_EQ(out[0].data, "응답이 없어 그만둡니다");
}

TEST(SendBatch, ASourceThatShrinksCancelsTheBatch) {
  testing::TempDir dir;
  testing::WriteFile(dir.Path() / "f", std::string(100000, 'x'));
  Batch b = Make({(dir.Path() / "f").string()});
  std::filesystem::resize_file(dir.Path() / "f", 50000);
  files::FileSending active(1);
  Pipe pipe(&active, true);
  files::Transfers rows;
  files::TransferTicket row = rows.Add(files::TransferRow{});
  auto r = files::SendBatch(pipe, active, b.c.list, b.json, b.c.sources, row, files::SendTiming{});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Text().find(i18n::Tf("'%s'을(를) 읽지 못했습니다(보내는 중에 바뀌었을 수 있음): %v", "f", "")),
            std::string::npos);
  ASSERT_EQ(pipe.Out().size(), 1u);
  EXPECT_EQ(pipe.Out()[0].data, "보내는 쪽에서 파일을 읽지 못했습니다");
  for (const auto& m : pipe.File()) EXPECT_NE(m.kind, proto::FileEnd);
}

TEST(SendBatch, AVerdictOrTheLinksEndStopsAWaitingSend) {
  testing::TempDir dir;
  testing::WriteFile(dir.Path() / "big", std::string(1 << 20, 'x'));
  Batch b = Make({(dir.Path() / "big").string()});
  for (bool fail : {true, false}) {
    files::FileSending active(2);
    Pipe pipe(&active, false);
    files::Transfers rows;
    files::TransferTicket row = rows.Add(files::TransferRow{});
    std::jthread peer([&] {
      while (pipe.File().size() < 3) std::this_thread::yield();
      if (fail) {
        active.Handle(files::FileMsg(proto::FileFail, 2, "받는 컴퓨터에 저장하지 못했습니다"));
      } else {
        pipe.done_.request_stop();
      }
    });
    auto r = files::SendBatch(pipe, active, b.c.list, b.json, b.c.sources, row, files::SendTiming{});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), fail ? i18n::T("받는 컴퓨터에 저장하지 못했습니다") : i18n::T("연결이 끊어졌습니다"));
    EXPECT_TRUE(pipe.Out().empty());
  }
}

}  // namespace
}  // namespace app
