// A whole batch whose names are outside ASCII, from the sender's folder
// walk to the receiver's Downloads, with the real sender, receiver, staging
// and placing joined back to back. Runs on every system: on Windows the
// names cross between UTF-8 and the system's UTF-16 at every step.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/files/batch.h"
#include "app/files/collect.h"
#include "app/files/receiver.h"
#include "app/files/sender.h"
#include "app/files/staging.h"
#include "base/path_text.h"
#include "files_fixture.h"
#include "proto/records.h"

namespace app {
namespace {

namespace fs = std::filesystem;

fs::path U(std::string_view utf8) { return base::PathFromUTF8(utf8); }

// The receiver's side of the link: its answers go straight to the sending
// side's running send.
class AnswerPipe final : public files::FilePipe {
 public:
  explicit AnswerPipe(files::FileSending& active) : active_(active) {}
  bool QueueFile(proto::Msg m, std::stop_token) override { return QueueOut(std::move(m)); }
  bool QueueOut(proto::Msg m) override {
    if (m.seq == active_.Seq()) active_.Handle(m);
    return true;
  }
  std::stop_token LinkDone() const override { return done_.get_token(); }
  int64_t MinRTT() const override { return 0; }

 private:
  files::FileSending& active_;
  std::stop_source done_;
};

// The sender's side: every file message is handed to the receiver at once,
// on the sending thread, which stands in for the receiving link's file task.
class DeliverPipe final : public files::FilePipe {
 public:
  explicit DeliverPipe(files::BatchReceiver& receiver) : receiver_(receiver) {}
  bool QueueFile(proto::Msg m, std::stop_token) override {
    receiver_.Handle(m);
    return true;
  }
  bool QueueOut(proto::Msg m) override {
    receiver_.Handle(m);
    return true;
  }
  std::stop_token LinkDone() const override { return done_.get_token(); }
  int64_t MinRTT() const override { return 0; }

 private:
  files::BatchReceiver& receiver_;
  std::stop_source done_;
};

class Host final : public files::FileHost {
 public:
  Host(const fs::path& root, const fs::path& downloads)
      : stage_(base::UTF8(root), nullptr, [d = base::UTF8(downloads)] { return d; }) {}
  ~Host() override { Join(); }
  files::Transfers& Rows() override { return rows_; }
  const files::Staging& Stage() override { return stage_; }
  bool ClipOn() override { return false; }
  bool Spawn(std::string, std::function<void(std::stop_token)> fn) override {
    std::lock_guard lock(mu_);
    tasks_.emplace_back(std::move(fn));
    return true;
  }
  // Waits for every placement started so far.
  void Join() {
    std::vector<std::jthread> tasks;
    {
      std::lock_guard lock(mu_);
      tasks.swap(tasks_);
    }
    tasks.clear();
  }

 private:
  files::Transfers rows_;
  files::Staging stage_;
  std::mutex mu_;
  std::vector<std::jthread> tasks_;  // Guarded by mu_.
};

// Every file and folder below `dir`, as "/"-separated UTF-8 paths, with the
// contents of the files.
std::vector<std::pair<std::string, std::string>> Tree(const fs::path& dir) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    // The library's own UTF-8 reading, independent of the code under test.
    const std::u8string generic = e.path().lexically_relative(dir).generic_u8string();
    std::string rel(generic.begin(), generic.end());
    out.emplace_back(rel, e.is_directory() ? "<dir>" : testing::ReadFile(e.path()));
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(UnicodeBatch, NamesOutsideASCIIArriveInDownloadsUnchanged) {
  testing::TempDir tmp;
  // The staging root and Downloads themselves lie under names outside
  // ASCII, as they do under a user folder named in Korean.
  const fs::path src = tmp.Path() / U("\xEB\xB3\xB4\xEB\x82\xBC \xED\x8C\x8C\xEC\x9D\xBC");  // 보낼 파일
  const fs::path downloads = tmp.Path() / U("\xEB\x8B\xA4\xEC\x9A\xB4\xEB\xA1\x9C\xEB\x93\x9C \xF0\x9F\x93\xA5");
  const fs::path root = tmp.Path() / U("\xEC\x9E\x84\xEC\x8B\x9C");  // 임시

  const std::string report = "\xED\x95\x9C\xEA\xB8\x80 \xEB\xB3\xB4\xEA\xB3\xA0\xEC\x84\x9C.txt";  // 한글 보고서.txt
  const std::string emoji = "\xF0\x9F\x98\x80\xF0\x9F\x8E\x89.png";                                // 😀🎉.png
  const std::string cafe = "caf\xC3\xA9.txt";                                                      // café.txt
  const std::string album = "\xEC\x82\xAC\xEC\xA7\x84 \xF0\x9F\x93\xB7";                           // 사진 📷
  const std::string summer = "\xEC\x97\xAC\xEB\xA6\x84";                                           // 여름
  const std::string sea = "\xEB\xB0\x94\xEB\x8B\xA4 \xF0\x9F\x8C\x8A.jpg";                         // 바다 🌊.jpg
  testing::WriteFile(src / U(report), "report");
  testing::WriteFile(src / U(emoji), std::string(70000, 'e'));  // more than two pieces
  testing::WriteFile(src / U(cafe), "cafe");
  testing::WriteFile(src / U(album) / U(summer) / U(sea), "sea");
  // A name already taken in Downloads gets a number, in its own script.
  testing::WriteFile(downloads / U(report), "older");

  std::vector<std::string> sources;
  for (const std::string& name : {report, emoji, cafe, album}) sources.push_back(base::UTF8(src / U(name)));
  auto collected = files::CollectFiles(sources, 0);
  ASSERT_TRUE(collected) << collected.error().Text();
  collected->list.purpose = files::kPurposeSave;
  const std::string json = proto::Marshal(collected->list);

  Host host(root, downloads);
  files::FileSending active(7);
  auto answers = std::make_shared<AnswerPipe>(active);
  {
    files::BatchReceiver receiver(answers, *answers, host, "peer", "peer");
    DeliverPipe deliver(receiver);
    files::Transfers rows;
    files::TransferTicket row = rows.Add(files::TransferRow{"peer", "batch", true, 0, collected->list.total, 0});
    auto sent = files::SendBatch(deliver, active, collected->list, json, collected->sources, row, files::SendTiming{});
    ASSERT_TRUE(sent) << sent.error().Text();
    host.Join();
  }

  const std::string numbered = "\xED\x95\x9C\xEA\xB8\x80 \xEB\xB3\xB4\xEA\xB3\xA0\xEC\x84\x9C (1).txt";
  const std::vector<std::pair<std::string, std::string>> want = {
      {album, "<dir>"},
      {album + "/" + summer, "<dir>"},
      {album + "/" + summer + "/" + sea, "sea"},
      {cafe, "cafe"},
      {report, "older"},
      {numbered, "report"},
      {emoji, std::string(70000, 'e')},
  };
  auto sorted = want;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(Tree(downloads), sorted);
  // Nothing stays staged once the batch is placed.
  std::error_code ec;
  EXPECT_TRUE(fs::is_empty(root / "in", ec)) << ec.message();
}

}  // namespace
}  // namespace app
