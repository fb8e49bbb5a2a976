// The link's drag records: which of the peer's input belongs to a drag it
// carries in, and which drag an incoming list is tagged with.
#include "app/link/link_drag.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/link/link_host.h"
#include "base/clock.h"
#include "input/event.h"
#include "proto/msg.h"

namespace app {
namespace {

using namespace std::chrono_literals;

// Counts the drag leaves the drags ask for; nothing else is used.
class DragHost final : public link::LinkHost {
 public:
  bool AcceptsInput() override { return true; }
  void OnInfo(link::Link&, const proto::Info&) override {}
  void OnPause(link::Link&) override {}
  void OnDragPress() override {}
  void OnDragLeave() override { ++leaves; }
  std::string LocalOS() override { return "linux"; }
  std::string FrontApp() override { return {}; }
  bool CanOpenTaskManager() override { return false; }
  void OpenTaskManager(const std::string&) override {}

  int leaves = 0;
};

proto::Msg Button(bool down, input::Button b = input::Button::Left) {
  proto::Msg m;
  m.type = proto::TButton;
  m.button = b;
  m.down = down;
  return m;
}

proto::Msg Leave() {
  proto::Msg m;
  m.type = proto::TLeave;
  return m;
}

proto::Msg Move() {
  proto::Msg m;
  m.type = proto::TMove;
  return m;
}

struct Fixture {
  DragHost host;
  base::FakeClock clock;
  std::string shown = "peer";
  link::LinkDrags drags{host, clock, shown};
};

TEST(LinkDrags, InputOfADragComingInIsSwallowedOnlyWhileItIsHeld) {
  enum class Setup { kNone, kIn, kInPressed, kInEnded };
  struct Case {
    const char* name;
    Setup setup;
    proto::Msg msg;
    bool swallowed;
    bool held_after;
    int leaves;
  };
  const std::vector<Case> cases = {
      {"no drag: release applied", Setup::kNone, Button(false), false, false, 0},
      {"held drag: its release is swallowed", Setup::kIn, Button(false), true, false, 0},
      {"held drag: a move is applied", Setup::kIn, Move(), false, true, 0},
      {"held drag: a right release is applied", Setup::kIn, Button(false, input::Button::Right), false, true, 0},
      {"held drag: a press is applied", Setup::kIn, Button(true), false, true, 0},
      {"begun drag: the release is the drop", Setup::kInPressed, Button(false), false, true, 0},
      {"held drag: leaving lets it go", Setup::kIn, Leave(), false, false, 0},
      {"begun drag: leaving asks the engine to end it", Setup::kInPressed, Leave(), false, true, 1},
      {"drag taken away by the node: release applied", Setup::kInEnded, Button(false), false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    if (c.setup != Setup::kNone) f.drags.StartIn();
    if (c.setup == Setup::kInPressed) f.drags.With([](link::DragSlots s) { s.in->pressed = true; });
    if (c.setup == Setup::kInEnded) f.drags.With([](link::DragSlots s) { s.in.reset(); });
    EXPECT_EQ(f.drags.Input(c.msg), c.swallowed);
    const bool held = f.drags.With([](link::DragSlots s) { return s.in != nullptr && s.in->held; });
    EXPECT_EQ(held, c.held_after);
    EXPECT_EQ(f.host.leaves, c.leaves);
  }
}

TEST(LinkDrags, ADragStartedAgainAfterTheNodeEndedOneIsSeenByTheInput) {
  Fixture f;
  f.drags.StartIn();
  f.drags.With([](link::DragSlots s) { s.in.reset(); });
  EXPECT_FALSE(f.drags.Input(Button(false)));
  f.drags.StartIn();
  EXPECT_TRUE(f.drags.Input(Button(false)));
  // Its own release only: a second one is a later click.
  EXPECT_FALSE(f.drags.Input(Button(false)));
}

TEST(LinkDrags, ListsAreTaggedWithTheDragInPlayWhenTheirFirstPieceArrives) {
  Fixture f;
  f.drags.Tag(1);  // no drag
  f.drags.StartIn();
  auto in = f.drags.With([](link::DragSlots s) { return s.in; });
  f.drags.Tag(2);
  f.drags.With([](link::DragSlots s) { s.in.reset(); });
  f.drags.Tag(2);  // a later piece of the same list keeps its tag
  auto back = std::make_shared<link::DragState>(link::DragState{.held = true, .home = true, .started = f.clock.Now()});
  f.drags.With([&](link::DragSlots s) { s.back = back; });
  f.drags.Tag(3);
  f.clock.Advance(link::kDragBackValid);
  f.drags.Tag(4);  // a drag coming home waits only so long

  EXPECT_EQ(f.drags.TakeTag(1), nullptr);
  EXPECT_EQ(f.drags.TakeTag(2), in);
  EXPECT_EQ(f.drags.TakeTag(2), nullptr);  // taken once
  EXPECT_EQ(f.drags.TakeTag(3), back);
  EXPECT_EQ(f.drags.TakeTag(4), nullptr);
  EXPECT_EQ(f.drags.TakeTag(5), nullptr);
}

TEST(LinkDrags, OneHandBackAtATime) {
  Fixture f;
  EXPECT_TRUE(f.drags.StartAsk());
  EXPECT_FALSE(f.drags.StartAsk());
  f.drags.EndAsk();
  EXPECT_TRUE(f.drags.StartAsk());
}

}  // namespace
}  // namespace app
