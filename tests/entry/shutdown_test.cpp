// The window-mode run's shutdown sequence: its steps in order, once.
#include "entry/shutdown.h"

#include <gtest/gtest.h>

#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/harness.h"
#include "base/latch.h"
#include "i18n/i18n.h"
#include "term/term.h"
#include "term/testing.h"

namespace entry {
namespace {

using app::testing::Eventually;

// Records every step it is asked for, in order.
class Steps {
 public:
  // `finished`: what finish_update answers; `program`: the relaunch path;
  // `relaunch_error`: the relaunch fails with this text when not empty.
  ShutdownSequence::Steps Make(bool finished = false, std::string program = "", std::string relaunch_error = "") {
    ShutdownSequence::Steps s;
    s.cancel = [this] { note("cancel"); };
    s.await_node = [this](std::chrono::milliseconds limit) {
      note("await " + std::to_string(limit.count()));
      if (hold_) hold_->Wait();
    };
    s.finish_update = [this, finished] {
      note("finish");
      return finished;
    };
    s.relaunch_path = [this, program] {
      note("path");
      return program;
    };
    s.relaunch = [this, relaunch_error](const std::string& p) -> base::Result<void> {
      note("relaunch " + p);
      if (!relaunch_error.empty()) return std::unexpected(base::Error(relaunch_error));
      return {};
    };
    s.close_log = [this] { note("close log"); };
    s.clean_once = [this] { note("clean once"); };
    return s;
  }
  std::vector<std::string> Seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }
  // The farewell wait blocks until this latch opens.
  void HoldFarewell(base::Latch* latch) { hold_ = latch; }

 private:
  void note(std::string what) {
    std::lock_guard lock(mu_);
    seen_.push_back(std::move(what));
  }

  std::mutex mu_;
  std::vector<std::string> seen_;  // Guarded by mu_.
  base::Latch* hold_ = nullptr;
};

class Shutdown : public ::testing::Test {
 protected:
  void SetUp() override {
    term::testing::Reset();
    term::SetOutput(&out_);
  }
  void TearDown() override {
    term::testing::Reset();
    term::SetOutput(nullptr);
    term::testing::Reset();
  }
  std::ostringstream out_;
};

TEST_F(Shutdown, StepsInOrder) {
  struct Case {
    const char* name;
    bool finished;
    std::string program;
    std::string relaunch_error;
    std::vector<std::string> steps;
    std::string output;
  };
  const std::vector<std::string> head{"cancel", "await 3000"};
  const std::vector<std::string> tail{"close log", "clean once"};
  // The lines in the test process's language.
  const std::string ending = std::string(i18n::T("KestrelPass를 종료합니다.")) + "\n";
  const std::string updated = std::string(i18n::T("새 버전으로 바꾼 뒤 다시 켭니다.")) + "\n";
  const std::string failed =
      i18n::Tf("설치한 KestrelPass를 실행하지 못했습니다: %v", base::Error("no such file")) + "\n";
  const Case cases[] = {
      {"nothing to start", false, "", "", {"finish", "path"}, ending},
      {"staged update", true, "/opt/kp", "", {"finish"}, ending + updated},
      {"relaunch", false, "/opt/kp", "", {"finish", "path", "relaunch /opt/kp"}, ending},
      {"relaunch fails", false, "/opt/kp", "no such file", {"finish", "path", "relaunch /opt/kp"}, ending + failed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    out_.str("");
    Steps steps;
    ShutdownSequence seq(steps.Make(c.finished, c.program, c.relaunch_error));
    EXPECT_TRUE(seq.Run());
    EXPECT_FALSE(seq.Run());  // a later call does nothing
    std::vector<std::string> want = head;
    want.insert(want.end(), c.steps.begin(), c.steps.end());
    want.insert(want.end(), tail.begin(), tail.end());
    EXPECT_EQ(steps.Seen(), want);
    EXPECT_EQ(out_.str(), c.output);
  }
}

TEST_F(Shutdown, TwoCallersAtOnceEndOnceAndTheSecondWaitsForTheFirst) {
  Steps steps;
  base::Latch farewell(1);
  steps.HoldFarewell(&farewell);
  ShutdownSequence seq(steps.Make());
  bool first_ran = false;
  std::thread first([&] { first_ran = seq.Run(); });
  ASSERT_TRUE(Eventually([&] { return steps.Seen().size() == 2; }));  // in the farewell wait
  bool second_ran = true;
  std::vector<std::string> seen_by_second;
  std::thread second([&] {
    second_ran = seq.Run();
    seen_by_second = steps.Seen();
  });
  ASSERT_TRUE(Eventually([&] { return seq.Waiting() == 1; }));
  farewell.CountDown();
  first.join();
  second.join();
  EXPECT_TRUE(first_ran);
  EXPECT_FALSE(second_ran);
  // The second caller returned only once the whole sequence had run.
  ASSERT_FALSE(seen_by_second.empty());
  EXPECT_EQ(seen_by_second.back(), "clean once");
  EXPECT_EQ(steps.Seen().size(), 6u);
  EXPECT_EQ(seq.Waiting(), 0);
}

TEST_F(Shutdown, AStepThatStartsItAgainDoesNotWaitForItself) {
  ShutdownSequence::Steps s;
  int cancels = 0;
  ShutdownSequence* self = nullptr;
  bool inner = true;
  s.cancel = [&] {
    ++cancels;
    inner = self->Run();
  };
  ShutdownSequence seq(std::move(s));
  self = &seq;
  EXPECT_TRUE(seq.Run());
  EXPECT_FALSE(inner);
  EXPECT_EQ(cancels, 1);
}

}  // namespace
}  // namespace entry
