#include "app/files/fetches.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "base/task.h"
#include "i18n/i18n.h"

namespace app {
namespace {

using namespace std::chrono_literals;

// The outcomes of fetches: how often each one's `done` ran, and with what.
class Outcomes {
 public:
  files::FetchRef Req(int id) {
    auto r = std::make_shared<files::FetchReq>();
    r->done = [this, id](std::vector<std::filesystem::path> tops, std::optional<base::Error> err) {
      std::lock_guard lock(mu_);
      ++calls_[id];
      texts_[id] = err ? err->Text() : "ok:" + std::to_string(tops.size());
      cv_.notify_all();
    };
    return r;
  }
  // Waits until `n` calls in all have been made.
  bool Await(int n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 10s, [&] { return total() >= n; });
  }
  int Calls(int id) {
    std::lock_guard lock(mu_);
    return calls_[id];
  }
  std::string Text(int id) {
    std::lock_guard lock(mu_);
    return texts_[id];
  }

 private:
  int total() {
    int n = 0;
    for (auto& [id, c] : calls_) n += c;
    return n;
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<int, int> calls_;
  std::map<int, std::string> texts_;
};

class Fetches : public ::testing::Test {
 protected:
  std::shared_ptr<files::FetchTable> Table(base::Duration timeout = 15s) {
    return std::make_shared<files::FetchTable>(
        [this](std::string name, std::function<void(std::stop_token)> fn) {
          return tasks.Go(std::move(name), std::move(fn)).has_value();
        },
        &clock, timeout);
  }
  files::FetchTable::AskFn Asked(bool ok = true) {
    return [this, ok](uint32_t seq) {
      asked.push_back(seq);
      return ok;
    };
  }
  void TearDown() override {
    tasks.Stop();
    tasks.Join();
  }

  base::FakeClock clock;
  std::vector<uint32_t> asked;
  Outcomes out;
  base::Error closed{"closed"};
  base::TaskGroup tasks;  // last: joined before the rest goes
};

TEST_F(Fetches, EachFetchEndsOnceWithItsOutcome) {
  auto t = Table();
  // 1: its batch arrives whole. 2: the peer refuses. 3: the request cannot
  // be queued. 4: replaced by a newer fetch of the same Seq, which 5 is.
  t->Ask(1, out.Req(1), Asked(), closed);
  t->Ask(2, out.Req(2), Asked(), closed);
  t->Ask(3, out.Req(3), Asked(false), closed);
  t->Ask(4, out.Req(4), Asked(), closed);
  auto five = out.Req(5);
  t->Ask(4, five, Asked(), closed);
  EXPECT_EQ(asked, (std::vector<uint32_t>{1, 2, 3, 4, 4}));

  ASSERT_NE(t->For(1), nullptr);
  EXPECT_TRUE(t->End(1, {"/stage/a", "/stage/b"}, std::nullopt));
  EXPECT_TRUE(t->End(2, {}, base::Error("보낼 파일이 더 이상 없습니다(다시 복사하세요)")));
  EXPECT_FALSE(t->End(2, {}, base::Error("again")));
  EXPECT_EQ(t->For(4), five);
  EXPECT_TRUE(t->End(4, {"/x"}, std::nullopt));
  ASSERT_TRUE(out.Await(5));

  struct Case {
    int id;
    std::string text;
  } cases[] = {
      {1, "ok:2"},   {2, "보낼 파일이 더 이상 없습니다(다시 복사하세요)"},
      {3, "closed"}, {4, std::string(i18n::T("다시 가져오기 시작했습니다"))},
      {5, "ok:1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(out.Calls(c.id), 1) << c.id;
    EXPECT_EQ(out.Text(c.id), c.text) << c.id;
  }
  EXPECT_EQ(t->Pending(), 0u);
  // Every Seq asked for stays known, so a late batch is refused.
  for (uint32_t seq : {1u, 2u, 3u, 4u}) EXPECT_TRUE(t->WasFetched(seq)) << seq;
  EXPECT_FALSE(t->WasFetched(9));
  EXPECT_EQ(t->For(1), nullptr);
}

TEST_F(Fetches, TheTimeOutEndsOnlyAFetchWhoseBatchHasNotBegun) {
  auto t = Table(15s);
  t->Ask(1, out.Req(1), Asked(), closed);  // never answered
  t->Ask(2, out.Req(2), Asked(), closed);  // its header comes in time
  clock.AwaitSleepers(2);
  clock.Advance(14900ms);
  ASSERT_NE(t->For(2), nullptr);
  clock.Advance(100ms);
  ASSERT_TRUE(out.Await(1));
  EXPECT_EQ(out.Text(1), i18n::T("보내는 쪽의 응답이 없습니다"));
  // The late header of 1 finds nobody waiting; 2 has no time limit now.
  EXPECT_EQ(t->For(1), nullptr);
  EXPECT_TRUE(t->WasFetched(1));
  clock.Advance(1h);
  EXPECT_EQ(out.Calls(2), 0);
  EXPECT_TRUE(t->End(2, {"/a"}, std::nullopt));
  ASSERT_TRUE(out.Await(2));
  EXPECT_EQ(out.Text(2), "ok:1");
}

TEST_F(Fetches, ACancelledFetchStopsItsReceiveAndARestartIsClean) {
  auto t = Table();
  auto first = out.Req(1);
  t->Ask(7, first, Asked(), closed);
  ASSERT_EQ(t->For(7), first);
  t->Cancel(7, first);
  EXPECT_TRUE(first->canceled.load());
  // The receive still under way ends it again: no second call.
  EXPECT_FALSE(t->End(7, {}, base::Error("late")));
  ASSERT_TRUE(out.Await(1));
  EXPECT_EQ(out.Text(1), i18n::T("받는 쪽에서 그만두었습니다"));

  // A new fetch of the same Seq starts from nothing.
  auto second = out.Req(2);
  t->Ask(7, second, Asked(), closed);
  EXPECT_FALSE(second->canceled.load());
  // Cancelling the old request again touches nothing of the new one.
  t->Cancel(7, first);
  EXPECT_EQ(t->For(7), second);
  EXPECT_TRUE(t->End(7, {"/b"}, std::nullopt));
  ASSERT_TRUE(out.Await(2));
  EXPECT_EQ(out.Text(2), "ok:1");
  EXPECT_EQ(out.Calls(1), 1);
}

TEST_F(Fetches, DoneMayAskForAnotherFetch) {
  auto t = Table();
  auto again = out.Req(2);
  auto first = std::make_shared<files::FetchReq>();
  std::promise<void> asked_again;
  first->done = [&, t](std::vector<std::filesystem::path>, std::optional<base::Error>) {
    // Runs on a task of its own with no lock of the table held.
    t->Ask(
        3, again, [](uint32_t) { return true; }, closed);
    asked_again.set_value();
  };
  t->Ask(3, first, Asked(), closed);
  EXPECT_TRUE(t->End(3, {}, base::Error("x")));
  ASSERT_EQ(asked_again.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_EQ(t->For(3), again);
}

// The time-out, the receiving side's cancel and the peer's refusal race for
// each fetch from three threads; every `done` runs exactly once.
TEST_F(Fetches, RacingEndingsCompleteEachFetchExactlyOnce) {
  auto t = Table(10ms);
  constexpr int kRounds = 200;
  std::vector<files::FetchRef> reqs;
  for (int i = 0; i < kRounds; ++i) {
    reqs.push_back(out.Req(i));
    t->Ask(static_cast<uint32_t>(i), reqs.back(), Asked(), closed);
  }
  clock.AwaitSleepers(kRounds);
  std::jthread timer([&] { clock.Advance(10ms); });
  std::jthread canceller([&] {
    for (int i = 0; i < kRounds; i += 2) t->Cancel(static_cast<uint32_t>(i), reqs[static_cast<size_t>(i)]);
  });
  std::jthread peer([&] {
    for (int i = 0; i < kRounds; i += 3) {
      if (t->For(static_cast<uint32_t>(i))) (void)t->End(static_cast<uint32_t>(i), {}, base::Error("refused"));
    }
  });
  timer.join();
  canceller.join();
  peer.join();
  // Whatever is left started (the peer's header) but had no ending yet.
  for (int i = 0; i < kRounds; ++i) (void)t->End(static_cast<uint32_t>(i), {}, base::Error("link ended"));
  ASSERT_TRUE(out.Await(kRounds));
  for (int i = 0; i < kRounds; ++i) EXPECT_EQ(out.Calls(i), 1) << i;
  EXPECT_EQ(t->Pending(), 0u);
}

}  // namespace
}  // namespace app
