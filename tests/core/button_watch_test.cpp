// The stuck-button watch: when a left button left down for no reason is
// released, and when it is not.
#include "core/button_watch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace coretest {
namespace {

using namespace std::chrono_literals;

// One look: the button's state and whether something holds it on purpose.
struct Look {
  bool down;
  bool on_purpose;
};
constexpr Look kStuck{true, false};
constexpr Look kHeld{true, true};
constexpr Look kUp{false, false};

struct Case {
  std::string name;
  std::vector<Look> looks;
  // The looks (counted from 1) after which the button is released.
  std::vector<int> released;
};

TEST(ButtonWatch, ReleasesOnlyAfterTwoUnexplainedLooksInARow) {
  const std::vector<Case> cases = {
      {"button up", {kUp, kUp, kUp}, {}},
      {"one look is not enough", {kStuck}, {}},
      {"two looks in a row", {kStuck, kStuck}, {2}},
      {"the count starts again after a release", {kStuck, kStuck, kStuck, kStuck, kStuck}, {2, 4}},
      {"a press the node accounts for is left alone", {kHeld, kHeld, kHeld, kHeld}, {}},
      {"an accounted look in between starts the count again", {kStuck, kHeld, kStuck, kStuck}, {4}},
      {"the button going up in between starts the count again", {kStuck, kUp, kStuck, kUp, kStuck}, {}},
      {"a stuck button after the user's own press ends", {kHeld, kHeld, kStuck, kStuck}, {4}},
      {"up with a reason still counts as up", {kStuck, Look{false, true}, kStuck}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::FakeClock clock;
    Look now{};
    int releases = 0;
    core::ButtonWatch watch({.left_down = [&] { return now.down; },
                             .held_on_purpose = [&] { return now.on_purpose; },
                             .release = [&] { ++releases; }},
                            clock);
    std::vector<int> released;
    for (size_t i = 0; i < c.looks.size(); ++i) {
      now = c.looks[i];
      if (watch.Tick()) released.push_back(static_cast<int>(i) + 1);
    }
    EXPECT_EQ(released, c.released);
    EXPECT_EQ(releases, static_cast<int>(c.released.size()));
  }
}

TEST(ButtonWatch, ReasonsAreNotAskedWhileTheButtonIsUp) {
  base::FakeClock clock;
  int asked = 0;
  core::ButtonWatch watch(
      {.left_down = [] { return false; }, .held_on_purpose = [&] { return ++asked, false; }, .release = [] {}}, clock);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(watch.Tick());
  EXPECT_EQ(asked, 0);
}

// The loop on a fake clock: one look a second, the release at the second
// second, and an end as soon as the stop fires.
TEST(ButtonWatch, RunLooksOnceASecondAndEndsOnStop) {
  base::FakeClock clock;
  std::atomic<int> looks = 0, releases = 0;
  core::ButtonWatch watch({.left_down = [&] { return ++looks, true; },
                           .held_on_purpose = [] { return false; },
                           .release = [&] { ++releases; }},
                          clock);
  std::jthread run([&](std::stop_token stop) { watch.Run(stop); });

  clock.AwaitSleepers(1);
  clock.Advance(999ms);
  EXPECT_EQ(looks.load(), 0);
  clock.Advance(1ms);
  clock.AwaitSleepers(1);
  EXPECT_EQ(looks.load(), 1);
  EXPECT_EQ(releases.load(), 0);
  clock.Advance(1s);
  clock.AwaitSleepers(1);
  EXPECT_EQ(looks.load(), 2);
  EXPECT_EQ(releases.load(), 1);

  // A stall of many intervals brings one look, not a burst that would
  // count as seconds of a stuck button.
  clock.Advance(10s);
  clock.AwaitSleepers(1);
  EXPECT_EQ(looks.load(), 3);
  EXPECT_EQ(releases.load(), 1);

  run.request_stop();
  run.join();
  EXPECT_EQ(looks.load(), 3);
}

}  // namespace
}  // namespace coretest
