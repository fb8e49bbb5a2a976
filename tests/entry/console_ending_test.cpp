// Console control events against the real shutdown sequence: an interrupt
// only cancels, a closing console returns only after the whole sequence.
#include "entry/console_ending.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/latch.h"
#include "term/testing.h"

namespace entry {
namespace {

// The shutdown steps, recorded in order. The farewell step stands for the
// node's goodbye: it waits until the run has been cancelled and, when told
// to, until the test lets it go on.
class FakeRun {
 public:
  FakeRun() {
    ShutdownSequence::Steps s;
    s.cancel = [this] {
      source_.request_stop();
      note("cancel");
    };
    s.await_node = [this](std::chrono::milliseconds) {
      note("farewell");
      farewell_started_.CountDown();
      if (hold_) release_.Wait();
      note(source_.stop_requested() ? "farewell after cancel" : "farewell before cancel");
    };
    s.close_log = [this] { note("close log"); };
    s.clean_once = [this] { note("clean once"); };
    shutdown_ = std::make_shared<ShutdownSequence>(std::move(s));
  }

  void note(std::string what) {
    std::lock_guard lock(mu_);
    seen_.push_back(std::move(what));
  }
  std::vector<std::string> Seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }

  std::stop_source source_;
  std::shared_ptr<ShutdownSequence> shutdown_;
  bool hold_ = false;
  base::Latch farewell_started_{1};
  base::Latch release_{1};

 private:
  std::mutex mu_;
  std::vector<std::string> seen_;
};

const std::vector<std::string> kWholeSequence = {"cancel", "farewell", "farewell after cancel", "close log",
                                                 "clean once"};

class ConsoleEndingTest : public ::testing::Test {
 protected:
  // The sequence prints its goodbye line; keep it out of the test output.
  void SetUp() override { term::testing::Reset(); }
  void TearDown() override { term::testing::Reset(); }
};

TEST_F(ConsoleEndingTest, BeforeArmTheSystemDefaultApplies) {
  FakeRun r;
  ConsoleEnding ending;
  for (ConsoleEvent e : {ConsoleEvent::kInterrupt, ConsoleEvent::kClose}) EXPECT_FALSE(ending.Handle(e));
  EXPECT_FALSE(r.source_.stop_requested());
  EXPECT_TRUE(r.Seen().empty());
}

TEST_F(ConsoleEndingTest, AnInterruptOnlyCancelsTheRun) {
  FakeRun r;
  ConsoleEnding ending;
  ending.Arm(r.source_, r.shutdown_);
  EXPECT_TRUE(ending.Handle(ConsoleEvent::kInterrupt));
  EXPECT_TRUE(r.source_.stop_requested());
  // The run's own thread ends it; nothing of the sequence ran here.
  EXPECT_TRUE(r.Seen().empty());
  EXPECT_TRUE(r.shutdown_->Run());
  EXPECT_EQ(r.Seen(), kWholeSequence);
}

TEST_F(ConsoleEndingTest, ACloseReturnsOnlyAfterTheWholeSequence) {
  FakeRun r;
  ConsoleEnding ending;
  ending.Arm(r.source_, r.shutdown_);
  EXPECT_TRUE(ending.Handle(ConsoleEvent::kClose));
  EXPECT_EQ(r.Seen(), kWholeSequence);
  // The run's thread comes to the end afterwards and finds it done.
  EXPECT_FALSE(r.shutdown_->Run());
  EXPECT_EQ(r.Seen(), kWholeSequence);
}

TEST_F(ConsoleEndingTest, ACloseWhileTheRunEndsWaitsForItsEnd) {
  FakeRun r;
  r.hold_ = true;
  ConsoleEnding ending;
  ending.Arm(r.source_, r.shutdown_);
  // The run was cancelled another way and its thread is in the farewell.
  std::thread run_thread([&] { r.shutdown_->Run(); });
  r.farewell_started_.Wait();
  std::thread handler([&] {
    EXPECT_TRUE(ending.Handle(ConsoleEvent::kClose));
    r.note("handler returned");
  });
  // The handler waits inside the sequence, not beside it.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (r.shutdown_->Waiting() != 1 && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
  ASSERT_EQ(r.shutdown_->Waiting(), 1);
  r.release_.CountDown();
  handler.join();
  run_thread.join();
  std::vector<std::string> want = kWholeSequence;
  want.push_back("handler returned");
  EXPECT_EQ(r.Seen(), want);
}

}  // namespace
}  // namespace entry
