// The lazy set over a scripted fetch: the test plays the receiving side,
// writing staged files and reporting progress, and watches what reads,
// closes, releases and FetchAll do with it.
#include "vfile/lazy_set.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "base/path_text.h"
#include "base/task.h"
#include "fakes/files.h"
#include "i18n/i18n.h"

namespace vfile {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The offering peer as the set sees it: every Start is recorded and its hooks
// kept for the test to drive.
class ScriptedFetcher final : public Fetcher {
 public:
  base::Result<std::shared_ptr<void>> Start(Hooks hooks) override {
    std::lock_guard lock(mu_);
    ++starts_;
    if (!linked_) return base::Fail(base::Error(std::string(i18n::T("보내는 컴퓨터와 연결이 끊겼습니다"))));
    if (end_at_once_) {
      // As a fetch table that can start no task ends a fetch: on this thread.
      hooks.done(base::Error("ended at once"));
      return std::make_shared<int>(0);
    }
    hooks_ = std::move(hooks);
    cv_.notify_all();
    return std::make_shared<int>(starts_);
  }
  bool Cancel(const std::shared_ptr<void>&) override {
    std::lock_guard lock(mu_);
    ++cancels_;
    return linked_;
  }
  bool Spawn(std::function<void()> fn) override {
    return tasks_.Go("vfile test", [fn](std::stop_token) { fn(); }).has_value();
  }
  void Failed(const base::Error&, bool shown) override {
    std::lock_guard lock(mu_);
    shown_failures_ += shown;
  }

  void SetLinked(bool on) {
    std::lock_guard lock(mu_);
    linked_ = on;
  }
  void EndAtOnce() {
    std::lock_guard lock(mu_);
    end_at_once_ = true;
  }
  int Starts() {
    std::lock_guard lock(mu_);
    return starts_;
  }
  int Cancels() {
    std::lock_guard lock(mu_);
    return cancels_;
  }
  // The hooks of the Start number `n`, once it has happened.
  Hooks WaitStart(int n) {
    std::unique_lock lock(mu_);
    EXPECT_TRUE(cv_.wait_for(lock, 20s, [&] { return starts_ >= n; }));
    return hooks_;
  }
  void Join() { tasks_.Join(); }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool linked_ = true;
  bool end_at_once_ = false;
  int starts_ = 0, cancels_ = 0, shown_failures_ = 0;
  Hooks hooks_;
  base::TaskGroup tasks_;
};

// Three files of 10, 20 and 30 bytes, and the bytes the batch carries.
struct Batch {
  std::vector<Item> items = {
      {"a.txt", false, 10, 0}, {"dir", true, 0, 0}, {"dir/b.bin", false, 20, 0}, {"c.txt", false, 30, 0}};
  std::string bytes = std::string(10, 'a') + std::string(20, 'b') + std::string(30, 'c');
};

class LazySetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = LazySet::Make(
        LazyPlan{batch.items, base::Error(std::string(i18n::T("더 이상 붙여넣을 수 없습니다(다시 복사하세요)")))},
        fetcher);
    ASSERT_TRUE(made);
    set = *made;
  }
  void TearDown() override { fetcher->Join(); }

  // The receiving side: the staging folder is known, then `upto` bytes of
  // the stream are written and reported.
  fs::path Stage(const Fetcher::Hooks& h, const std::string& name) {
    const fs::path dir = tmp.Path() / name;
    fs::create_directories(dir / "dir");
    h.begin(dir);
    return dir;
  }
  void Write(const Fetcher::Hooks& h, const fs::path& dir, int64_t upto) {
    const std::pair<const char*, std::pair<int64_t, int64_t>> files[] = {
        {"a.txt", {0, 10}}, {"dir/b.bin", {10, 20}}, {"c.txt", {30, 30}}};
    for (const auto& [path, span] : files) {
      const auto [off, size] = span;
      if (upto <= off) break;
      testing_files::WriteFile(dir / path, batch.bytes.substr(off, std::min(size, upto - off)));
    }
    h.progress(upto, 60);
  }
  std::string Read(File& f, int64_t off, size_t len, bool* eof = nullptr) {
    std::string buf(len, '\0');
    auto r = f.ReadAt(std::span<char>(buf), off);
    if (!r) return "error: " + r.error().Text();
    if (eof) *eof = r->eof;
    buf.resize(r->n);
    return buf;
  }

  Batch batch;
  testing_files::TempDir tmp;
  std::shared_ptr<ScriptedFetcher> fetcher = std::make_shared<ScriptedFetcher>();
  std::shared_ptr<LazySet> set;
};

TEST(SafePath, PeerPathsAreCheckedBeforeAnythingIsShown) {
  struct Case {
    std::string path;
    bool ok;
  } cases[] = {
      {"a.txt", true},   {"dir/b c.txt", true}, {"한글/파일.txt", true},
      {"..a/b..", true}, {"", false},           {".", false},
      {"..", false},     {"a/./b", false},      {"a/../b", false},
      {"../a", false},   {"a/..", false},       {"/a", false},
      {"a/", false},     {"a//b", false},       {std::string("a\0b", 3), false},
      {"a\nb", false},   {"a\tb", false},       {"a\x1f", false},
      {"a\x7f", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(SafePath(c.path), c.ok);
  }
}

TEST_F(LazySetTest, AListWithABadPathMakesNoSet) {
  for (const std::string bad : {"../x", "a//b", "x\ny"}) {
    EXPECT_FALSE(LazySet::Make(LazyPlan{{{bad, false, 1, 0}}, base::Error("gone")}, fetcher));
  }
  EXPECT_FALSE(LazySet::Make(LazyPlan{{{"d", true, 5, 0}}, base::Error("gone")}, fetcher));
  EXPECT_FALSE(LazySet::Make(LazyPlan{{{"f", false, -1, 0}}, base::Error("gone")}, fetcher));
}

TEST_F(LazySetTest, OpeningWhatIsNotAFileFails) {
  for (int64_t i : {int64_t{-1}, int64_t{1}, int64_t{4}}) {
    auto f = set->Open(i);
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().Text(), i18n::T("파일이 아닙니다"));
  }
  auto f = set->Open(0);
  ASSERT_TRUE(f);
  EXPECT_EQ(set->Readers(), 1);
  EXPECT_TRUE((*f)->Close());
  EXPECT_TRUE((*f)->Close());
  EXPECT_EQ(set->Readers(), 0);
}

TEST_F(LazySetTest, AnEmptyFileAndReadsPastTheEndNeverFetch) {
  auto made = LazySet::Make(LazyPlan{{{"empty", false, 0, 0}}, base::Error("gone")}, fetcher);
  ASSERT_TRUE(made);
  auto f = (*made)->Open(0);
  ASSERT_TRUE(f);
  bool eof = false;
  EXPECT_EQ(Read(**f, 0, 16, &eof), "");
  EXPECT_TRUE(eof);
  auto g = set->Open(0);
  ASSERT_TRUE(g);
  EXPECT_EQ(Read(**g, 10, 16, &eof), "");
  EXPECT_TRUE(eof);
  std::string buf(4, '\0');
  auto neg = (*g)->ReadAt(std::span<char>(buf), -1);
  ASSERT_FALSE(neg);
  EXPECT_EQ(neg.error().Text(), i18n::T("잘못된 위치"));
  EXPECT_EQ(fetcher->Starts(), 0);
}

TEST_F(LazySetTest, EachReadReturnsAsSoonAsItsBytesAreStaged) {
  auto first = set->Open(0);
  auto third = set->Open(3);
  ASSERT_TRUE(first && third);
  auto late = std::async(std::launch::async, [&] { return Read(**third, 5, 10); });
  auto early = std::async(std::launch::async, [&] { return Read(**first, 0, 100); });
  const Fetcher::Hooks h = fetcher->WaitStart(1);
  const fs::path dir = Stage(h, "gen1");
  Write(h, dir, 10);
  EXPECT_EQ(early.get(), std::string(10, 'a'));
  // The third file's bytes are not there yet, so its reader still waits.
  EXPECT_EQ(late.wait_for(0s), std::future_status::timeout);
  Write(h, dir, 44);
  EXPECT_EQ(late.wait_for(0s), std::future_status::timeout);
  Write(h, dir, 45);
  EXPECT_EQ(late.get(), std::string(10, 'c'));
  // A read that straddles the end answers what is left, and the end.
  Write(h, dir, 60);
  h.done(std::nullopt);
  bool eof = false;
  EXPECT_EQ(Read(**third, 25, 10, &eof), std::string(5, 'c'));
  EXPECT_TRUE(eof);
  EXPECT_EQ(fetcher->Starts(), 1);
  EXPECT_EQ(set->StateNow(), LazySet::State::kDone);
}

// Names travel as UTF-8 text; the staged files carry the same names, which
// the reads must find where the system spells paths otherwise (Windows).
TEST_F(LazySetTest, NamesBeyondASCIIAreReadFromTheirStagedFiles) {
  const std::vector<Item> items = {{"큰 파일.bin", false, 5, 0}, {"폴더", true, 0, 0}, {"폴더/메모.txt", false, 3, 0}};
  auto made = LazySet::Make(LazyPlan{items, base::Error("gone")}, fetcher);
  ASSERT_TRUE(made);
  std::shared_ptr<LazySet> named = *made;
  auto big = named->Open(0);
  auto memo = named->Open(2);
  ASSERT_TRUE(big && memo);
  auto read = std::async(std::launch::async, [&] { return Read(**big, 0, 5) + "|" + Read(**memo, 0, 3); });
  const Fetcher::Hooks h = fetcher->WaitStart(1);
  const fs::path dir = tmp.Path() / "named";
  fs::create_directories(dir / base::PathFromUTF8("폴더"));
  h.begin(dir);
  testing_files::WriteFile(dir / base::PathFromUTF8("큰 파일.bin"), "12345");
  testing_files::WriteFile(dir / base::PathFromUTF8("폴더/메모.txt"), "abc");
  h.progress(8, 8);
  h.done(std::nullopt);
  EXPECT_EQ(read.get(), "12345|abc");
  EXPECT_EQ(named->Tops(dir),
            (std::vector<fs::path>{dir / base::PathFromUTF8("큰 파일.bin"), dir / base::PathFromUTF8("폴더")}));
  (void)(*big)->Close();
  (void)(*memo)->Close();
}

TEST_F(LazySetTest, APeerWithoutALinkFailsTheReadUntilAFileOpenedLaterFetchesAgain) {
  fetcher->SetLinked(false);
  auto f = set->Open(0);
  ASSERT_TRUE(f);
  EXPECT_EQ(Read(**f, 0, 4), "error: " + std::string(i18n::T("보내는 컴퓨터와 연결이 끊겼습니다")));
  // The same file keeps the failure of its generation.
  fetcher->SetLinked(true);
  EXPECT_EQ(Read(**f, 0, 4), "error: " + std::string(i18n::T("보내는 컴퓨터와 연결이 끊겼습니다")));
  EXPECT_EQ(fetcher->Starts(), 1);
  auto g = set->Open(0);
  ASSERT_TRUE(g);
  auto read = std::async(std::launch::async, [&] { return Read(**g, 0, 4); });
  const Fetcher::Hooks h = fetcher->WaitStart(2);
  Write(h, Stage(h, "gen2"), 60);
  EXPECT_EQ(read.get(), "aaaa");
  // Once a newer generation has the bytes, the first file reads them too.
  EXPECT_EQ(Read(**f, 0, 4), "aaaa");
}

TEST_F(LazySetTest, AFailedFetchEndsTheReadsThatWaitedForIt) {
  auto f = set->Open(3);
  ASSERT_TRUE(f);
  auto read = std::async(std::launch::async, [&] { return Read(**f, 0, 4); });
  Fetcher::Hooks h = fetcher->WaitStart(1);
  Write(h, Stage(h, "gen1"), 12);
  const base::Error timeout(std::string(i18n::T("보내는 쪽의 응답이 없습니다")));
  h.done(timeout);
  EXPECT_EQ(read.get(), "error: " + timeout.Text());
  EXPECT_EQ(Read(**f, 0, 4), "error: " + timeout.Text());
  // Callbacks of the ended generation change nothing.
  h.progress(60, 60);
  EXPECT_EQ(set->StateNow(), LazySet::State::kFailed);
  EXPECT_EQ(fetcher->Starts(), 1);
}

TEST_F(LazySetTest, ClosingAFileEndsItsWaitingRead) {
  auto f = set->Open(0);
  ASSERT_TRUE(f);
  auto read = std::async(std::launch::async, [&] {
    std::string buf(4, '\0');
    auto r = (*f)->ReadAt(std::span<char>(buf), 0);
    return !r && r.error().Is(kErrClosed);
  });
  (void)fetcher->WaitStart(1);
  EXPECT_TRUE((*f)->Close());
  EXPECT_TRUE(read.get());
}

TEST_F(LazySetTest, ReleasingStopsTheFetchOnlyWhenNobodyReads) {
  auto f = set->Open(0);
  ASSERT_TRUE(f);
  auto read = std::async(std::launch::async, [&] { return Read(**f, 0, 4); });
  Fetcher::Hooks h = fetcher->WaitStart(1);
  const fs::path dir = Stage(h, "gen1");
  Write(h, dir, 4);
  EXPECT_EQ(read.get(), "aaaa");
  set->Release();
  EXPECT_EQ(fetcher->Cancels(), 0);
  // Open files stay readable after the release while the fetch runs.
  EXPECT_EQ(Read(**f, 0, 2), "aa");
  EXPECT_TRUE((*f)->Close());
  EXPECT_EQ(fetcher->Cancels(), 1);
  // The cancelled generation ends failed; its folder goes, and the set is
  // gone.
  h.done(base::Error("cancelled"));
  fetcher->Join();
  EXPECT_FALSE(fs::exists(dir));
  auto again = set->Open(0);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Text(), i18n::T("더 이상 붙여넣을 수 없습니다(다시 복사하세요)"));
}

TEST_F(LazySetTest, AFileOpenedBeforeTheReleaseIsStillReadAfterIt) {
  auto f = set->Open(3);
  ASSERT_TRUE(f);
  set->Release();
  // Its first read comes after the release and still fetches.
  auto read = std::async(std::launch::async, [&] { return Read(**f, 0, 3); });
  Fetcher::Hooks h = fetcher->WaitStart(1);
  const fs::path dir = Stage(h, "gen1");
  Write(h, dir, 60);
  h.done(std::nullopt);
  EXPECT_EQ(read.get(), "ccc");
  // The last close removes what was staged for it.
  EXPECT_TRUE((*f)->Close());
  fetcher->Join();
  EXPECT_FALSE(fs::exists(dir));
}

TEST_F(LazySetTest, AReadSetIsRemovedOnceReleasedAndClosed) {
  auto f = set->Open(2);
  ASSERT_TRUE(f);
  auto read = std::async(std::launch::async, [&] { return Read(**f, 0, 100); });
  Fetcher::Hooks h = fetcher->WaitStart(1);
  const fs::path dir = Stage(h, "gen1");
  Write(h, dir, 60);
  h.done(std::nullopt);
  EXPECT_EQ(read.get(), std::string(20, 'b'));
  set->Release();
  fetcher->Join();
  EXPECT_TRUE(fs::exists(dir));
  EXPECT_TRUE((*f)->Close());
  fetcher->Join();
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_FALSE(set->Open(0));
  std::promise<std::string> all;
  set->FetchAll(
      [&](std::vector<fs::path>, std::optional<base::Error> err) { all.set_value(err ? err->Text() : "ok"); });
  EXPECT_EQ(all.get_future().get(), i18n::T("더 이상 붙여넣을 수 없습니다(다시 복사하세요)"));
}

TEST_F(LazySetTest, FetchAllKeepsTheStagedFiles) {
  std::promise<std::vector<fs::path>> all;
  set->FetchAll([&](std::vector<fs::path> tops, std::optional<base::Error> err) {
    EXPECT_FALSE(err);
    all.set_value(tops);
  });
  Fetcher::Hooks h = fetcher->WaitStart(1);
  const fs::path dir = Stage(h, "gen1");
  Write(h, dir, 60);
  h.done(std::nullopt);
  EXPECT_EQ(all.get_future().get(), (std::vector<fs::path>{dir / "a.txt", dir / "dir", dir / "c.txt"}));
  set->Release();
  fetcher->Join();
  EXPECT_TRUE(fs::exists(dir / "c.txt"));
  EXPECT_EQ(fetcher->Cancels(), 0);
}

TEST_F(LazySetTest, AFetchThatEndsAtOnceOnTheSameThreadDoesNotDeadlock) {
  fetcher->EndAtOnce();
  auto f = set->Open(0);
  ASSERT_TRUE(f);
  EXPECT_EQ(Read(**f, 0, 4), "error: ended at once");
  std::promise<std::string> all;
  set->FetchAll(
      [&](std::vector<fs::path>, std::optional<base::Error> err) { all.set_value(err ? err->Text() : "ok"); });
  EXPECT_EQ(all.get_future().get(), "ended at once");
}

}  // namespace
}  // namespace vfile
