// What holds the left button on purpose for the stuck-button watch, with
// real nodes: the user's own press counted here, and a peer's press played
// here until the peer releases it.
#include "app/health/stuck_button.h"

#include <gtest/gtest.h>

#include <atomic>

#include "app/harness.h"

namespace app::health {
namespace {

TEST(StuckButton, TheUsersPressAndAPeersPressAreHeldOnPurpose) {
  testing::TestNode a("PC-A", testing::kIdA), b("PC-B", testing::kIdB);
  ASSERT_TRUE(a.node && b.node) << a.error << b.error;
  a.Dial(b);
  ASSERT_TRUE(testing::Linked(a, b));
  ASSERT_TRUE(a.node->SetPlace("PC-B", geom::Place{geom::Left, geom::AlignCenter}));
  testing::Barrier(a, b);
  // Neither desktop can release a button: the watch is built here over the
  // desktop's answer that it is never down, only to ask what holds it.
  desktop::LeftButton none;
  StuckButton at_a(none, a.node->Ctrl(), a.node->Links());
  StuckButton at_b(none, b.node->Ctrl(), b.node->Links());
  EXPECT_FALSE(at_a.HeldOnPurpose());
  EXPECT_FALSE(at_b.HeldOnPurpose());

  // The user presses the left button on this computer.
  core::Controller& ctrl = a.node->Ctrl();
  ctrl.OnMouseButton(input::Button::Left, true);
  EXPECT_TRUE(at_a.HeldOnPurpose());
  ctrl.OnMouseButton(input::Button::Left, false);
  EXPECT_FALSE(at_a.HeldOnPurpose());

  // A controls B and presses there: B plays the press and holds it until
  // the release arrives.
  ASSERT_TRUE(testing::EnterOverTheLeftEdge(ctrl));
  ctrl.OnMouseButton(input::Button::Left, true);
  EXPECT_TRUE(testing::Eventually([&] { return at_b.HeldOnPurpose(); }));
  ctrl.OnMouseButton(input::Button::Left, false);
  EXPECT_TRUE(testing::Eventually([&] { return !at_b.HeldOnPurpose(); }));
}

// A node whose desktop can tell that the left button is down and release
// it runs the watch: a button left down with nothing on this computer
// holding it is released.
TEST(StuckButton, TheNodeReleasesAButtonLeftDownWhenItsDesktopCanTell) {
  std::atomic<bool> down{true};
  std::atomic<int> released{0};
  testing::TestNode a("PC-A", testing::kIdA, [&](settings::Options& o) {
    testing::Fake(o).left_button_down = [&] { return down.load(); };
    testing::Fake(o).release_left_button = [&] {
      ++released;
      down = false;
    };
  });
  ASSERT_TRUE(a.node) << a.error;
  EXPECT_TRUE(testing::Eventually([&] { return released.load() == 1; }));
  EXPECT_FALSE(down.load());
}

}  // namespace
}  // namespace app::health
