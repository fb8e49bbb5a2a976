#include "platform/windows/drag_steps.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"

namespace platform::win {
namespace {

using std::chrono::milliseconds;

// The system under the steps, played by a recording: what the engine would
// do to Windows becomes a line in `calls`, posted messages wait in a queue
// until the test delivers them, and tasks run at once.
class RecordingSystem final : public DragSystem {
 public:
  struct Posted {
    DragMsg msg;
    int32_t x, y;
  };

  bool Post(DragMsg msg, int32_t x, int32_t y) override {
    if (!post_ok) return false;
    posted.push_back({msg, x, y});
    return true;
  }
  void Spawn(std::function<void()> fn) override {
    ++spawned;
    fn();
  }
  void SendEscape() override { calls.push_back("escape"); }
  std::optional<geom::Point> Cursor() override { return cursor; }
  void Show(const DragRect& r) override {
    calls.push_back("show " + std::to_string(r.left) + "," + std::to_string(r.top) + " " +
                    std::to_string(r.right - r.left));
  }
  void Hide() override { calls.push_back("hide"); }
  void ZeroMove() override { calls.push_back("zero-move"); }
  void LeftUp() override { calls.push_back("left-up"); }
  void StartTimer(DragTimer t, base::Duration period) override {
    const long ms = std::chrono::duration_cast<milliseconds>(period).count();
    timers[t] = Timer{.period = ms, .due = now_ms + ms};
  }
  void StopTimer(DragTimer t) override { timers.erase(t); }
  bool MakeData(const DragRequest& r) override {
    calls.push_back(r.set ? "make-virtual" : "make " + std::to_string(r.paths.size()));
    return make_ok;
  }
  void ReleaseData() override { calls.push_back("release"); }
  DragLoopEnd RunDrag() override {
    calls.push_back("run-drag");
    return during_drag ? during_drag() : loop_end;
  }
  bool LeftHeld() override { return left_held; }
  bool Elevated() override { return elevated; }
  void Trace(const std::string& line) override { traces.push_back(line); }

  std::vector<std::string> Take() { return std::exchange(calls, {}); }

  bool post_ok = true;
  bool make_ok = true;
  bool elevated = false;
  bool left_held = true;
  std::optional<geom::Point> cursor = geom::Point{1000, 500};
  DragLoopEnd loop_end{.dropped = true, .effect = kEffectCopy};
  std::function<DragLoopEnd()> during_drag;
  std::deque<Posted> posted;
  std::vector<std::string> calls;
  std::vector<std::string> traces;
  struct Timer {
    long period, due;  // in ms of the test's time
  };
  std::map<DragTimer, Timer> timers;  // the running timers
  long now_ms = 0;
  int spawned = 0;
};

class DragStepsTest : public ::testing::Test {
 protected:
  // Delivers every posted message to the drag thread's side.
  void Deliver() {
    while (!sys_.posted.empty()) {
      const auto p = sys_.posted.front();
      sys_.posted.pop_front();
      switch (p.msg) {
        case DragMsg::kWatch:
          steps_.OnWatch(p.x, p.y);
          break;
        case DragMsg::kStop:
          steps_.OnStop();
          break;
        case DragMsg::kHandoff:
          steps_.OnHandoff();
          break;
        case DragMsg::kBegin:
          steps_.OnBegin();
          break;
      }
    }
  }
  // Moves the clock by `ms` in steps of 10 ms and fires the timers that
  // fall due on the way, as the window's timers would.
  void Run(long ms) {
    for (long t = 0; t < ms; t += 10) {
      clock_.Advance(milliseconds(10));
      elapsed_ += 10;
      sys_.now_ms = elapsed_;
      for (DragTimer timer : {DragTimer::kHandoff, DragTimer::kBegin}) {
        auto it = sys_.timers.find(timer);
        if (it == sys_.timers.end() || it->second.due > elapsed_) continue;
        it->second.due += it->second.period;
        steps_.OnTimer(timer);
      }
    }
  }
  // Starts the test's time over (the clock keeps running).
  void Restart() {
    sys_ = RecordingSystem();
    elapsed_ = 0;
    done_.clear();
  }
  DragRequest Request(std::vector<std::string> paths, bool press_answer = true) {
    return DragRequest{
        .paths = std::move(paths),
        .set = nullptr,
        .press =
            [this, press_answer](geom::Point at) {
              sys_.calls.push_back("press " + std::to_string(at.x) + "," + std::to_string(at.y));
              return press_answer;
            },
        .done = [this](bool copied) { done_.push_back(copied); },
    };
  }

  base::FakeClock clock_;
  RecordingSystem sys_;
  DragSteps steps_{sys_, clock_};
  std::vector<bool> done_;
  long elapsed_ = 0;
};

TEST(DragRect, AroundAPoint) {
  struct Case {
    int32_t x, y, size;
    DragRect want;
  };
  const Case cases[] = {
      {100, 200, 24, {88, 188, 112, 212}},
      {100, 200, 200, {0, 100, 200, 300}},
      {0, 0, 24, {-12, -12, 12, 12}},
      // An odd size puts the extra pixel right and below.
      {10, 10, 5, {8, 8, 13, 13}},
      // The ends of the coordinate range clamp instead of wrapping.
      {INT32_MAX, INT32_MIN, 200, {INT32_MAX - 100, INT32_MIN, INT32_MAX, INT32_MIN + 100}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RectAround(c.x, c.y, c.size), c.want) << c.x << "," << c.y << " size " << c.size;
  }
  const DragRect r{10, 20, 30, 40};
  EXPECT_TRUE(r.Contains(10, 20));
  EXPECT_FALSE(r.Contains(30, 20));
  EXPECT_FALSE(r.Contains(10, 40));
  EXPECT_TRUE(r.Contains(29, 39));
}

TEST_F(DragStepsTest, WatchPostsAtMostEvery150msNearTheLastPoint) {
  struct Step {
    long after_ms;
    int32_t x, y;
    bool posts;
  };
  const Step steps[] = {
      {0, 100, 100, true},                           // the first point always posts
      {10, 100, 100, false},  {10, 105, 95, false},  // less than 6 pixels away in both
      {10, 106, 100, true},                          // 6 pixels in x posts at once
      {10, 106, 106, true},                          // 6 pixels in y too
      {140, 106, 106, false}, {10, 106, 106, true},  // 150 ms after the last post
  };
  for (const Step& s : steps) {
    clock_.Advance(milliseconds(s.after_ms));
    steps_.Watch(s.x, s.y);
    EXPECT_EQ(sys_.posted.size(), s.posts ? 1u : 0u) << s.x << "," << s.y;
    sys_.posted.clear();
  }
  // Stop and Handoff forget the time: the same point posts again.
  steps_.Stop();
  sys_.posted.clear();
  steps_.Watch(106, 106);
  EXPECT_EQ(sys_.posted.size(), 1u);
}

TEST_F(DragStepsTest, WatchEvery10msAtOnePointPostsEvery150ms) {
  int posts = 0;
  for (int i = 0; i < 60; ++i) {
    steps_.Watch(50, 50);
    posts += static_cast<int>(sys_.posted.size());
    sys_.posted.clear();
    clock_.Advance(milliseconds(10));
  }
  // 600 ms: posts at 0, 150, 300 and 450.
  EXPECT_EQ(posts, 4);
}

TEST_F(DragStepsTest, ProbeFollowsThePointerAndReadsTheEnteringDrag) {
  steps_.Watch(1919, 500);
  Deliver();
  EXPECT_EQ(steps_.Role(), DragRole::kProbe);
  EXPECT_EQ(sys_.Take(), (std::vector<std::string>{"show 1907,488 24", "zero-move"}));
  // The same rectangle again: no move, no zero move.
  steps_.OnWatch(1919, 500);
  EXPECT_TRUE(sys_.Take().empty());

  const uint32_t effect =
      steps_.OnDragEnter([] { return std::vector<std::string>{"C:\\a.txt"}; }, 1919, 500, kEffectCopy | 2);
  EXPECT_EQ(effect, kEffectCopy);
  EXPECT_EQ(steps_.Files(), std::vector<std::string>{"C:\\a.txt"});
  EXPECT_EQ(steps_.OnDragOver(1919, 500, 2), kEffectNone) << "a drag that cannot copy gets none";
  EXPECT_EQ(steps_.OnDrop(), kEffectNone);

  steps_.Stop();
  Deliver();
  EXPECT_EQ(steps_.Role(), DragRole::kIdle);
  EXPECT_EQ(sys_.Take(), std::vector<std::string>{"hide"});
  EXPECT_TRUE(steps_.Files().empty());
  EXPECT_TRUE(sys_.traces.empty()) << "a probe that found files traces nothing";
}

TEST_F(DragStepsTest, AFailedProbeTracesWhy) {
  struct Case {
    const char* name;
    bool entered;
    bool elevated;
    std::optional<std::string> trace;
  };
  const Case cases[] = {
      {"no drag, not elevated", false, false, DragSteps::kTraceNoDrag},
      {"no drag, elevated", false, true, DragSteps::kTraceElevated},
      {"a drag of text", true, false, DragSteps::kTraceNotFiles},
      {"a drag of text, elevated", true, true, DragSteps::kTraceNotFiles},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sys_.traces.clear();
    sys_.elevated = c.elevated;
    steps_.OnWatch(10, 10);
    if (c.entered) {
      EXPECT_EQ(steps_.OnDragEnter([] { return std::vector<std::string>{}; }, 10, 10, kEffectCopy), kEffectNone);
    }
    EXPECT_TRUE(steps_.Files().empty());
    steps_.OnStop();
    EXPECT_EQ(steps_.Role(), DragRole::kIdle);
    ASSERT_EQ(sys_.traces.size(), 1u);
    EXPECT_EQ(sys_.traces[0], *c.trace);
  }
  // A stop without a probe running traces nothing.
  sys_.traces.clear();
  steps_.OnStop();
  EXPECT_TRUE(sys_.traces.empty());
}

TEST_F(DragStepsTest, DropTargetAnswersNoneOutsideTheProbe) {
  // Outside the probe nothing is read from an entering drag.
  bool read = false;
  EXPECT_EQ(steps_.OnDragEnter([&] { return read = true, std::vector<std::string>{"x"}; }, 0, 0, kEffectCopy),
            kEffectNone);
  EXPECT_FALSE(read);
  EXPECT_TRUE(steps_.Files().empty());
}

// One handoff of a shell drag, ticked by the window's 40 ms timer: when
// the release, Escape and the return to idle come, in ms after the start.
TEST_F(DragStepsTest, HandoffEndsTheShellDrag) {
  struct Case {
    const char* name;
    std::optional<long> over_at;  // the shell drag shows over the window
    std::optional<long> drop_at;  // and drops on it
    bool cursor_leaves;           // the pointer runs off the window for good
    std::optional<long> escape_at, left_up_at;
    long idle_at;
  };
  const Case cases[] = {
      {"drag over the window drops there", 0, 60, false, std::nullopt, 40, 80},
      {"drag over the window that never ends", 0, std::nullopt, false, std::nullopt, 40, 560},
      {"no drag over the window: Escape at 400 ms", std::nullopt, std::nullopt, false, 400, 560, 1080},
      {"a late drag over the window", 200, std::nullopt, false, std::nullopt, 240, 760},
      // The window follows the pointer ten times, then Escape; without the
      // pointer over it no release is sent.
      {"the pointer runs away", std::nullopt, std::nullopt, true, 440, std::nullopt, 1120},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    steps_.Handoff();
    Deliver();
    ASSERT_EQ(steps_.Role(), DragRole::kHandoff);
    EXPECT_EQ(sys_.Take(), (std::vector<std::string>{"show 900,400 200", "zero-move"}));
    std::optional<long> escape_at, left_up_at, idle_at;
    int shows = 0;
    for (long t = 0; t < 2000 && !idle_at; t += 10) {
      if (c.over_at == elapsed_) steps_.OnDragOver(1000, 500, kEffectCopy);
      if (c.drop_at == elapsed_) steps_.OnDrop();
      if (c.cursor_leaves) sys_.cursor = geom::Point{static_cast<int32_t>(1000 + 300 * (1 + elapsed_)), 500};
      Run(10);
      for (const std::string& call : sys_.Take()) {
        if (call == "escape") escape_at = elapsed_;
        if (call == "left-up") left_up_at = elapsed_;
        if (call.starts_with("show")) ++shows;
      }
      if (steps_.Role() == DragRole::kIdle) idle_at = elapsed_;
    }
    EXPECT_EQ(escape_at, c.escape_at);
    EXPECT_EQ(left_up_at, c.left_up_at);
    EXPECT_EQ(idle_at, c.idle_at);
    EXPECT_FALSE(steps_.Shown());
    EXPECT_TRUE(sys_.timers.empty());
    if (c.cursor_leaves) {
      EXPECT_EQ(shows, DragSteps::kMaxMoves);
    }
  }
}

TEST_F(DragStepsTest, HandoffOnlyFromIdleOrProbe) {
  steps_.OnWatch(5, 5);
  steps_.OnDragEnter([] { return std::vector<std::string>{"C:\\f"}; }, 5, 5, kEffectCopy);
  steps_.OnHandoff();
  EXPECT_EQ(steps_.Role(), DragRole::kHandoff);
  EXPECT_EQ(steps_.Step(), HandoffStep::kWaitOver);
  // The probe's files stay readable for the hand-over until the handoff ends.
  EXPECT_EQ(steps_.Files(), std::vector<std::string>{"C:\\f"});
  // A second handoff and a watch change nothing while one runs.
  sys_.Take();
  steps_.OnHandoff();
  steps_.OnWatch(50, 50);
  EXPECT_TRUE(sys_.Take().empty());
  EXPECT_EQ(steps_.Role(), DragRole::kHandoff);
  // In the handoff the drop target takes nothing.
  EXPECT_EQ(steps_.OnDragOver(1000, 500, kEffectCopy), kEffectNone);
}

// A receive from the request to done: the press, the button on the hold
// window, the system's drag loop and its end.
TEST_F(DragStepsTest, ReceiveRunsToDone) {
  struct Case {
    const char* name;
    bool make_ok;
    bool press_answer;
    bool button_comes;
    DragLoopEnd loop_end;
    bool want_copied;
    std::vector<std::string> want_calls;
    bool pointer_known = true;  // the system answers where the pointer is
  };
  const Case cases[] = {
      {"copied",
       true,
       true,
       true,
       {true, kEffectCopy},
       true,
       {"make 2", "show 900,400 200", "press 1000,500", "hide", "run-drag", "release"}},
      {"dropped with a move effect only",
       true,
       true,
       true,
       {true, 2},
       false,
       {"make 2", "show 900,400 200", "press 1000,500", "hide", "run-drag", "release"}},
      {"cancelled",
       true,
       true,
       true,
       {false, kEffectCopy},
       false,
       {"make 2", "show 900,400 200", "press 1000,500", "hide", "run-drag", "release"}},
      {"no data object", false, true, true, {}, false, {"make 2"}},
      {"press answers false",
       true,
       false,
       true,
       {},
       false,
       {"make 2", "show 900,400 200", "press 1000,500", "hide", "release"}},
      {"no button within 1 s",
       true,
       true,
       false,
       {},
       false,
       {"make 2", "show 900,400 200", "press 1000,500", "hide", "release"}},
      // Without a window under the pointer no press is made: it would land
      // on whatever is there. (The press's answer is false only so that the
      // loop below waits for no button.)
      {"the pointer unknown", true, false, false, {}, false, {"make 2", "release"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    if (!c.pointer_known) sys_.cursor.reset();
    sys_.make_ok = c.make_ok;
    sys_.loop_end = c.loop_end;
    steps_.Begin(Request({"C:\\d\\a", "C:\\d\\b"}, c.press_answer));
    Deliver();
    Run(40);  // the first tick asks for the press
    if (c.make_ok && c.press_answer) {
      EXPECT_EQ(steps_.Role(), DragRole::kRecvWait);
      EXPECT_EQ(sys_.timers[DragTimer::kBegin].period, 1000);
      if (c.button_comes) {
        Run(500);
        EXPECT_TRUE(steps_.OnLeftDown());
        EXPECT_TRUE(sys_.traces.empty());
      } else {
        Run(990);
        EXPECT_TRUE(done_.empty()) << "the press may still come";
        Run(10);
        EXPECT_EQ(sys_.traces, std::vector<std::string>{DragSteps::kTracePressMissed});
      }
    }
    EXPECT_EQ(sys_.Take(), c.want_calls);
    ASSERT_EQ(done_.size(), 1u);
    EXPECT_EQ(done_[0], c.want_copied);
    EXPECT_EQ(steps_.Role(), DragRole::kIdle);
    EXPECT_TRUE(sys_.timers.empty());
    // The engine takes the next request once this one has ended.
    steps_.Begin(Request({"C:\\x"}));
    EXPECT_EQ(sys_.posted.size(), 1u);
    sys_.posted.clear();
    // Which this test drops again by hand: end it through a failed object.
    sys_.make_ok = false;
    steps_.OnBegin();
    sys_.Take();
    done_.clear();
  }
}

TEST_F(DragStepsTest, ALeftPressOutsideTheWaitIsNotTaken) {
  EXPECT_FALSE(steps_.OnLeftDown());
  steps_.Begin(Request({"C:\\a"}));
  Deliver();
  EXPECT_EQ(steps_.Role(), DragRole::kRecvPlace);
  EXPECT_FALSE(steps_.OnLeftDown()) << "the press was not asked for yet";
  EXPECT_TRUE(done_.empty());
}

TEST_F(DragStepsTest, ASecondBeginEndsAtOnceAndTheFirstRuns) {
  steps_.Begin(Request({"C:\\a"}));
  steps_.Begin(Request({"C:\\b"}));
  EXPECT_EQ(done_, std::vector<bool>{false});
  EXPECT_EQ(sys_.spawned, 1) << "done comes on a task of its own";
  EXPECT_EQ(sys_.posted.size(), 1u);
  Deliver();
  Run(40);
  ASSERT_TRUE(steps_.OnLeftDown());
  EXPECT_EQ(done_, (std::vector<bool>{false, true}));
}

TEST_F(DragStepsTest, ABeginThatCannotBePostedEndsAndLeavesTheEngineFree) {
  sys_.post_ok = false;
  steps_.Begin(Request({"C:\\a"}));
  EXPECT_EQ(done_, std::vector<bool>{false});
  sys_.post_ok = true;
  steps_.Begin(Request({"C:\\a"}));
  EXPECT_EQ(done_, std::vector<bool>{false}) << "the second request is taken";
  EXPECT_EQ(sys_.posted.size(), 1u);
}

TEST_F(DragStepsTest, BeginEndsARunningProbe) {
  steps_.OnWatch(100, 100);
  steps_.OnHandoff();
  ASSERT_EQ(steps_.Role(), DragRole::kHandoff);
  sys_.Take();
  steps_.Begin(Request({"C:\\a"}));
  Deliver();
  EXPECT_EQ(steps_.Role(), DragRole::kRecvPlace);
  EXPECT_EQ(sys_.Take(), (std::vector<std::string>{"hide", "make 1", "show 900,400 200"}));
  EXPECT_EQ(sys_.timers.count(DragTimer::kHandoff), 0u);
  EXPECT_EQ(sys_.timers[DragTimer::kBegin].period, 40);
}

TEST_F(DragStepsTest, VirtualFilesMakeTheirOwnObject) {
  DragRequest r = Request({});
  // The steps only pass the set on to the system, which makes the object of
  // it: any pointer that is not null stands for one here.
  r.set = std::shared_ptr<vfile::Set>(reinterpret_cast<vfile::Set*>(this), [](vfile::Set*) {});
  steps_.Begin(std::move(r));
  Deliver();
  EXPECT_EQ(sys_.Take(), (std::vector<std::string>{"make-virtual", "show 900,400 200"}));
  Run(40);
  sys_.during_drag = [this] {
    // A drag of virtual files has no paths to show to the probe.
    EXPECT_TRUE(steps_.Files().empty());
    return DragLoopEnd{true, kEffectCopy};
  };
  ASSERT_TRUE(steps_.OnLeftDown());
  EXPECT_EQ(done_, std::vector<bool>{true});
}

TEST_F(DragStepsTest, HandoffDuringTheOwnDragCancelsItAndReleasesTheButton) {
  steps_.Begin(Request({"C:\\d\\a"}));
  Deliver();
  Run(40);
  sys_.Take();
  DragContinue during = DragContinue::kContinue;
  sys_.during_drag = [&] {
    // What the Controller sees meanwhile: the own drag's files.
    EXPECT_EQ(steps_.Files(), std::vector<std::string>{"C:\\d\\a"});
    EXPECT_EQ(steps_.QueryContinue(false, true), DragContinue::kContinue);
    steps_.Handoff();
    EXPECT_TRUE(sys_.posted.empty()) << "the own drag is not ended by a message";
    during = steps_.QueryContinue(false, true);
    return DragLoopEnd{false, 0};
  };
  elapsed_ = 0;
  sys_.now_ms = 0;
  ASSERT_TRUE(steps_.OnLeftDown());
  EXPECT_EQ(during, DragContinue::kCancel);
  EXPECT_EQ(done_, std::vector<bool>{false});
  EXPECT_TRUE(steps_.Files().empty());
  EXPECT_EQ(steps_.Role(), DragRole::kHandoff);
  EXPECT_EQ(steps_.Step(), HandoffStep::kEsc);
  EXPECT_EQ(sys_.Take(), (std::vector<std::string>{"hide", "run-drag", "escape", "release", "show 900,400 200"}));
  std::optional<long> left_up_at, idle_at;
  for (int i = 0; i < 100 && !idle_at; ++i) {
    Run(10);
    for (const std::string& call : sys_.Take()) {
      if (call == "left-up") left_up_at = elapsed_;
    }
    if (steps_.Role() == DragRole::kIdle) idle_at = elapsed_;
  }
  EXPECT_EQ(left_up_at, 80);  // the first tick past 60 ms
  EXPECT_EQ(idle_at, 600);    // 500 ms after that, at the next tick
}

TEST_F(DragStepsTest, DropSourceAnswers) {
  // left_down is the key state the drag loop hands in; left_held the
  // system's own state of the button. Each case is a fresh drag.
  struct Case {
    bool cancel, escape, left_down, left_held;
    DragContinue want;
  };
  const Case cases[] = {
      {false, false, true, true, DragContinue::kContinue},
      {false, false, false, true, DragContinue::kDrop},
      {false, false, false, false, DragContinue::kDrop},
      // The system's state may lag the press at the start of a drag.
      {false, false, true, false, DragContinue::kContinue},
      {false, true, true, true, DragContinue::kCancel},
      {false, true, true, false, DragContinue::kCancel},
      {true, false, true, true, DragContinue::kCancel},
      {true, false, false, false, DragContinue::kCancel},
  };
  for (const Case& c : cases) {
    DragSteps steps(sys_, clock_);
    sys_.left_held = c.left_held;
    if (c.cancel) steps.Cancel();
    EXPECT_EQ(steps.QueryContinue(c.escape, c.left_down), c.want)
        << c.cancel << " " << c.escape << " " << c.left_down << " " << c.left_held;
  }
}

TEST_F(DragStepsTest, TheOwnDragDropsWhenTheSystemSeesTheReleaseThatTheLoopMissed) {
  // The loop's key state says "down" throughout (the release went to
  // another thread's window); the system's state lags the press, then
  // shows the button down, then up.
  struct Case {
    const char* name;
    std::vector<bool> held;  // the system's state at each question
    std::vector<DragContinue> want;
  };
  const auto kC = DragContinue::kContinue, kD = DragContinue::kDrop;
  const Case cases[] = {
      {"down, then up", {true, true, false}, {kC, kC, kD}},
      {"lagging at the start, then down, then up", {false, false, true, false}, {kC, kC, kC, kD}},
      {"never shown down", {false, false, false}, {kC, kC, kC}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    steps_.Begin(Request({"C:\\d\\a"}));
    Deliver();
    Run(40);
    std::vector<DragContinue> got;
    sys_.during_drag = [&] {
      for (bool held : c.held) {
        sys_.left_held = held;
        got.push_back(steps_.QueryContinue(false, true));
      }
      return DragLoopEnd{true, kEffectCopy};
    };
    ASSERT_TRUE(steps_.OnLeftDown());
    EXPECT_EQ(got, c.want);
    sys_.during_drag = nullptr;
    sys_.left_held = true;
  }
}

}  // namespace
}  // namespace platform::win
