// File drags carried over an edge into a peer and handed back from it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rig.h"

namespace coretest {
namespace {

using core::EvDragAsk;
using core::EvSwitchedHome;
using core::EvSwitchedRemote;
using Lines = std::vector<std::string>;
using Kinds = std::vector<core::EventKind>;
constexpr auto kLeft = input::Button::Left;

struct DragRig {
  explicit DragRig(PeerSpec spec = {.name = "win", .drag = true, .drag_out = true}) {
    p = rig.Add(std::move(spec));
    rig.c->SetDragProbe(probe);
  }
  Rig rig;
  Peer p;
  std::shared_ptr<FakeDragProbe> probe = std::make_shared<FakeDragProbe>();
};

TEST(ControllerDrag, FileDragIsCarriedIntoThePeer) {
  DragRig t;
  auto& c = *t.rig.c;
  t.probe->SetFiles({"C:\\a.txt", "C:\\b.txt"});
  EXPECT_FALSE(c.OnMouseButton(kLeft, true));
  EXPECT_EQ(t.probe->Take(), Lines{"press"});
  EXPECT_TRUE(c.OnMouseMove(1919, 540));
  EXPECT_EQ(t.p.sink->Take(), (Lines{"enter 1,540", "drag"}));
  EXPECT_EQ(t.probe->Take(), Lines{"handoff"});
  auto events = t.rig.Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, EvSwitchedRemote);
  EXPECT_EQ(events[0].files, (Lines{"C:\\a.txt", "C:\\b.txt"}));
  // The drop happens on the peer.
  EXPECT_TRUE(c.OnMouseButton(kLeft, false));
  EXPECT_EQ(t.p.sink->Take(), Lines{"button 1 up"});
}

TEST(ControllerDrag, NoFilesYetStartsAWatchThatTheReleaseEnds) {
  DragRig t;
  auto& c = *t.rig.c;
  c.OnMouseButton(kLeft, true);
  t.probe->Clear();
  EXPECT_FALSE(c.OnMouseMove(1919, 540));
  EXPECT_FALSE(c.Remote());
  EXPECT_EQ(t.probe->Take(), Lines{"watch 1919,540"});
  EXPECT_FALSE(c.OnMouseButton(kLeft, false));
  EXPECT_EQ(t.probe->Take(), Lines{"stop"});
  EXPECT_TRUE(t.p.sink->Lines().empty());
}

TEST(ControllerDrag, ReplacingTheProbeStopsItsWatch) {
  DragRig t;
  t.rig.c->OnMouseButton(kLeft, true);
  t.rig.c->OnMouseMove(1919, 540);
  t.probe->Clear();
  t.rig.c->SetDragProbe(nullptr);
  EXPECT_EQ(t.probe->Take(), Lines{"stop"});
  t.rig.c->OnMouseButton(kLeft, false);
  EXPECT_TRUE(t.probe->Lines().empty());
}

TEST(ControllerDrag, DragsThatDoNotCross) {
  struct Case {
    const char* what;
    PeerSpec spec;
    bool probe;
    bool enabled;
  };
  const Case cases[] = {
      {"no drag engine", {.drag = true}, false, true},
      {"peer takes no drags", {.drag = false}, true, true},
      {"control off", {.drag = true}, true, false},
      {"peer refuses control", {.accept = false, .drag = true}, true, true},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    DragRig t(tc.spec);
    if (!tc.probe) t.rig.c->SetDragProbe(nullptr);
    t.rig.c->SetEnabled(tc.enabled);
    t.probe->SetFiles({"/tmp/a"});
    t.rig.c->OnMouseButton(kLeft, true);
    EXPECT_FALSE(t.rig.c->OnMouseMove(1919, 540));
    EXPECT_FALSE(t.rig.c->Remote());
    EXPECT_TRUE(t.p.sink->Lines().empty());
  }
}

TEST(ControllerDrag, SleepingPeerIsWokenBeforeADragEnters) {
  DragRig t;
  t.probe->SetFiles({"/tmp/a"});
  t.rig.c->SetDisplayOff(t.p.r, true);
  t.rig.c->OnMouseButton(kLeft, true);
  EXPECT_FALSE(t.rig.c->OnMouseMove(1919, 540));
  EXPECT_EQ(t.rig.Kinds(), Kinds{core::EvWake});
  t.rig.Advance(2500ms);
  EXPECT_TRUE(t.rig.c->OnMouseMove(1919, 540));
}

TEST(ControllerDrag, PeerHandsTheDragBack) {
  DragRig t;
  auto& c = *t.rig.c;
  t.probe->SetFiles({"/tmp/a"});
  c.OnMouseButton(kLeft, true);
  ASSERT_TRUE(c.OnMouseMove(1919, 540));
  t.rig.Events();
  t.p.sink->Clear();

  // Leaving over the home side with the drag held asks the peer for it,
  // at most every 300 ms, and the pointer stays at the edge.
  t.rig.Advance(1s);
  EXPECT_TRUE(c.OnMouseMove(960 - 500, 540));
  EXPECT_TRUE(c.OnMouseMove(960 - 500, 540));
  EXPECT_TRUE(c.Remote());
  EXPECT_EQ(t.p.sink->Take(), (Lines{"move 0,540", "move 0,540"}));
  auto events = t.rig.Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, EvDragAsk);
  EXPECT_EQ(events[0].id, "win");
  t.rig.Advance(300ms);
  c.OnMouseMove(960 - 500, 540);
  EXPECT_EQ(t.rig.Kinds(), Kinds{EvDragAsk});

  auto got = c.DragHome(t.p.r, true);
  EXPECT_TRUE(got.ok);
  EXPECT_EQ(got.files, Lines{"/tmp/a"});
  EXPECT_FALSE(c.Remote());
  EXPECT_EQ(t.rig.Kinds(), Kinds{EvSwitchedHome});
  EXPECT_TRUE(c.HomeDragHeld());
  // Not carried straight back out.
  t.rig.Advance(799ms);
  EXPECT_FALSE(c.OnMouseMove(1919, 540));
  // The release belongs to the drag that goes on here.
  t.probe->Clear();
  EXPECT_FALSE(c.OnMouseButton(kLeft, false));
  EXPECT_FALSE(c.HomeDragHeld());
}

TEST(ControllerDrag, DragHomeNeedsTheLeftButtonAloneOnTheActivePeer) {
  DragRig t;
  auto& c = *t.rig.c;
  ASSERT_TRUE(c.OnMouseMove(1919, 540));
  c.OnMouseButton(kLeft, true);
  c.OnMouseButton(input::Button::Right, true);
  auto got = c.DragHome(t.p.r, true);
  EXPECT_FALSE(got.ok);
  EXPECT_TRUE(c.Remote());
  c.OnMouseButton(input::Button::Right, false);
  got = c.DragHome(t.p.r, false);  // not this computer's drag: no files
  EXPECT_TRUE(got.ok);
  EXPECT_TRUE(got.files.empty());
  EXPECT_FALSE(c.DragHome(t.p.r, true).ok);  // not active any more
}

TEST(ControllerDrag, NoDragAskWithoutDragOutOrWithOtherButtons) {
  struct Case {
    const char* what;
    bool drag_out;
    bool right_too;
  };
  const Case cases[] = {{"peer gives no drags", false, false}, {"right button too", true, true}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    DragRig t({.name = "win", .drag = true, .drag_out = tc.drag_out});
    auto& c = *t.rig.c;
    ASSERT_TRUE(c.OnMouseMove(1919, 540));
    c.OnMouseButton(kLeft, true);
    if (tc.right_too) c.OnMouseButton(input::Button::Right, true);
    t.rig.Events();
    t.rig.Advance(1s);
    EXPECT_TRUE(c.OnMouseMove(960 - 500, 540));
    EXPECT_TRUE(c.Remote());
    EXPECT_TRUE(t.rig.Events().empty());
  }
}

}  // namespace
}  // namespace coretest
