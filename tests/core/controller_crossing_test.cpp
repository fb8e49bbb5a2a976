// Crossing into a peer over each side, the virtual pointer, going home over
// the facing edge, shared sides and busy peers.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "rig.h"

namespace coretest {
namespace {

using core::EvSwitchedHome;
using core::EvSwitchedRemote;
using Lines = std::vector<std::string>;

struct CrossCase {
  const char* what;
  geom::Desktop local;
  geom::Place place;
  geom::Desktop peer;
  geom::Point edge;   // the local report that crosses
  std::string enter;  // what the peer receives
  geom::Point back;   // a report that leaves the peer over the home side
  std::string warp;   // where the local pointer comes back
};

const geom::Desktop kStacked{geom::Rect{0, 0, 1920, 1080}, geom::Rect{0, 1080, 1920, 1080}};

TEST(ControllerCrossing, EntersOnEachSideAndComesBackOverTheFacingEdge) {
  const CrossCase cases[] = {
      {"right", kHD, {geom::Right, geom::AlignCenter}, kHD, {1919, 540}, "enter 1,540", {760, 540}, "warp 1917,540"},
      {"left", kHD, {geom::Left, geom::AlignCenter}, kHD, {0, 540}, "enter 1918,540", {1160, 540}, "warp 2,540"},
      {"top", kHD, {geom::Top, geom::AlignCenter}, kHD, {960, 0}, "enter 960,1078", {960, 740}, "warp 960,2"},
      {"bottom", kHD, {geom::Bottom, geom::AlignCenter}, kHD, {960, 1079}, "enter 960,1", {960, 340}, "warp 960,1077"},
      // A bigger peer: the fraction along the side is kept.
      {"right, bigger peer",
       kHD,
       {geom::Right, geom::AlignCenter},
       geom::Desktop{geom::Rect{0, 0, 2560, 1440}},
       {1919, 540},
       "enter 1,720",
       {760, 540},
       "warp 1917,540"},
      // Two stacked local monitors; the peer sits beside the lower one.
      {"right-end",
       kStacked,
       {geom::Right, geom::AlignEnd},
       kHD,
       {1919, 1500},
       "enter 1,420",
       {760, 540},
       "warp 1917,1500"},
      {"right-start",
       kStacked,
       {geom::Right, geom::AlignStart},
       kHD,
       {1919, 540},
       "enter 1,540",
       {760, 540},
       "warp 1917,540"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    Rig rig(tc.local);
    Peer p = rig.Add({.name = "peer", .place = tc.place, .desk = tc.peer});
    EXPECT_TRUE(rig.c->OnMouseMove(tc.edge.x, tc.edge.y));
    EXPECT_TRUE(rig.c->Remote());
    const geom::Point park = tc.local.Primary().Center();
    EXPECT_EQ(rig.screen->Take(), Lines{Fmt("capture on %ld,%ld", park.x, park.y)});
    EXPECT_EQ(p.sink->Take(), Lines{tc.enter});
    auto events = rig.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, EvSwitchedRemote);
    EXPECT_EQ(events[0].name, "peer");
    EXPECT_EQ(events[0].id, "peer");

    rig.Advance(300ms);
    EXPECT_TRUE(rig.c->OnMouseMove(tc.back.x, tc.back.y));
    EXPECT_FALSE(rig.c->Remote());
    EXPECT_EQ(p.sink->Take(), Lines{"leave"});
    EXPECT_EQ(rig.screen->Take(), (Lines{"capture off", tc.warp}));
    EXPECT_EQ(rig.Kinds(), std::vector<core::EventKind>{EvSwitchedHome});
  }
}

TEST(ControllerCrossing, OneCrossingThereAndBackStepByStep) {
  // One monitor here, one on the peer placed on the right for the whole side.
  Rig rig;
  Peer p = rig.Add({});
  struct Step {
    const char* what;
    std::function<bool(Rig&)> act;
    bool swallow;
    Lines sent;    // to the peer
    Lines screen;  // capture and warps here
    std::vector<core::EventKind> events;
  };
  const Step steps[] = {
      {"edge",
       [](Rig& r) { return r.c->OnMouseMove(1919, 540); },
       true,
       {"enter 1,540"},
       {"capture on 960,540"},
       {EvSwitchedRemote}},
      {"re-centred", [](Rig& r) { return r.c->OnMouseMove(960, 540); }, true, {}, {}, {}},
      {"right 100", [](Rig& r) { return r.c->OnMouseMove(1060, 540); }, true, {"move 101,540"}, {}, {}},
      {"key down", [](Rig& r) { return r.c->OnKey(K(0x70004), true); }, true, {"key 0x070004 down"}, {}, {}},
      {"left 200 after the grace",
       [](Rig& r) {
         r.Advance(260ms);
         return r.c->OnMouseMove(760, 540);
       },
       true,
       {"key 0x070004 up", "leave"},
       {"capture off", "warp 1917,540"},
       {EvSwitchedHome}},
      {"key up here", [](Rig& r) { return r.c->OnKey(K(0x70004), false); }, true, {}, {}, {}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    EXPECT_EQ(s.act(rig), s.swallow);
    EXPECT_EQ(p.sink->Take(), s.sent);
    EXPECT_EQ(rig.screen->Take(), s.screen);
    EXPECT_EQ(rig.Kinds(), s.events);
  }
}

TEST(ControllerCrossing, MisalignedPointDoesNotEnter) {
  Rig rig(kStacked);
  Peer p = rig.Add({.place = {geom::Right, geom::AlignEnd}});
  EXPECT_FALSE(rig.c->OnMouseMove(1919, 540));  // beside the upper monitor
  EXPECT_FALSE(rig.c->Remote());
  EXPECT_TRUE(p.sink->Lines().empty());
}

TEST(ControllerCrossing, VirtualPointerFollowsMotionAndParkReportsAreIgnored) {
  Rig rig;
  Peer p = rig.Add({});
  ASSERT_TRUE(rig.c->OnMouseMove(1919, 540));
  p.sink->Clear();
  EXPECT_TRUE(rig.c->OnMouseMove(960, 540));  // the report after re-centring
  EXPECT_TRUE(p.sink->Lines().empty());
  EXPECT_TRUE(rig.c->OnMouseMove(1060, 540));
  EXPECT_TRUE(rig.c->OnMouseMove(960, 540));
  EXPECT_TRUE(rig.c->OnMouseMove(960, 440));
  // Far past the peer's right and bottom edges: clamped, no way out there.
  EXPECT_TRUE(rig.c->OnMouseMove(960 + 5000, 540 + 5000));
  EXPECT_EQ(p.sink->Take(), (Lines{"move 101,540", "move 101,440", "move 1919,1079"}));
  EXPECT_TRUE(rig.c->Remote());
}

TEST(ControllerCrossing, EntryGraceKeepsControlOnThePeer) {
  Rig rig;
  Peer p = rig.Add({});
  ASSERT_TRUE(rig.c->OnMouseMove(1919, 540));
  p.sink->Clear();
  rig.Advance(249ms);
  EXPECT_TRUE(rig.c->OnMouseMove(760, 540));
  EXPECT_TRUE(rig.c->Remote());
  EXPECT_EQ(p.sink->Take(), Lines{"move 0,540"});
  rig.Advance(1ms);
  EXPECT_TRUE(rig.c->OnMouseMove(760, 540));
  EXPECT_FALSE(rig.c->Remote());
  EXPECT_EQ(p.sink->Take(), Lines{"leave"});
}

TEST(ControllerCrossing, HittingAnotherSideOfThePeerDoesNotLeave) {
  Rig rig;
  Peer p = rig.Add({});
  ASSERT_TRUE(rig.c->OnMouseMove(1919, 540));
  rig.Advance(1s);
  for (geom::Point to : {geom::Point{960 + 4000, 540}, geom::Point{960, 540 - 4000}, geom::Point{960, 540 + 4000}}) {
    EXPECT_TRUE(rig.c->OnMouseMove(to.x, to.y));
    EXPECT_TRUE(rig.c->Remote());
  }
}

TEST(ControllerCrossing, SharedSideIsSplitByName) {
  Rig rig;
  Peer beta = rig.Add({.name = "beta"});
  Peer alpha = rig.Add({.name = "Alpha"});
  auto st = rig.c->Status();
  ASSERT_EQ(st.remotes.size(), 2u);
  EXPECT_EQ(st.remotes[0].name, "beta");
  EXPECT_EQ(st.remotes[0].part, 1);
  EXPECT_EQ(st.remotes[1].part, 0);
  EXPECT_EQ(st.remotes[1].parts, 2);

  EXPECT_TRUE(rig.c->OnMouseMove(1919, 270));
  EXPECT_EQ(alpha.sink->Take(), Lines{"enter 1,541"});
  EXPECT_TRUE(beta.sink->Lines().empty());
  EXPECT_EQ(rig.c->Status().active, "Alpha");

  // Back home over Alpha's left edge, at its middle: the upper half of ours.
  rig.Advance(1s);
  rig.screen->Clear();
  EXPECT_TRUE(rig.c->OnMouseMove(960 - 100, 540));
  EXPECT_EQ(rig.screen->Take(), (Lines{"capture off", "warp 1917,270"}));

  EXPECT_TRUE(rig.c->OnMouseMove(1919, 810));
  EXPECT_EQ(beta.sink->Take(), Lines{"enter 1,541"});
  EXPECT_EQ(rig.c->Status().active, "beta");
}

TEST(ControllerCrossing, EqualNamesAreOrderedById) {
  Rig rig;
  Peer b = rig.Add({.name = "pc", .id = "bbb"});
  Peer a = rig.Add({.name = "PC", .id = "aaa"});
  auto st = rig.c->Status();
  EXPECT_EQ(st.remotes[0].part, 1);  // "pc"/"bbb"
  EXPECT_EQ(st.remotes[1].part, 0);  // "PC"/"aaa"
}

TEST(ControllerCrossing, SharedSideIsOrderedByLowerCaseNamesInAnyScript) {
  // The names are lowered letter by letter, whatever the script, before
  // their bytes are compared; names equal in lower case go by ID.
  struct Case {
    const char* listed_first;   // id "1"
    const char* listed_second;  // id "2"
    int first_part;             // part of the one listed first
  };
  const Case cases[] = {
      {"beta", "Alpha", 1},
      {"Élan", "éa", 1},            // é a < é l
      {"Б-pc", "а-pc", 1},          // Cyrillic: а < б
      {"Ωmega", "αlpha", 1},        // Greek: α < ω
      {"j", "İa", 1},               // the capital dotted I lowers to a plain i
      {"l", "\u212Aelvin", 1},      // the Kelvin sign lowers to k
      {"ÉCOLE", "école", 0},        // equal in lower case: by ID
      {"\xFF", "\xEF\xBF\xBD", 0},  // a broken byte counts as U+FFFD: by ID
      {"pc\xC3", "pc", 1},          // a longer name after its prefix
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.listed_first);
    Rig rig;
    rig.Add({.name = tc.listed_first, .id = "1"});
    rig.Add({.name = tc.listed_second, .id = "2"});
    auto st = rig.c->Status();
    ASSERT_EQ(st.remotes.size(), 2u);
    EXPECT_EQ(st.remotes[0].part, tc.first_part);
    EXPECT_EQ(st.remotes[1].part, 1 - tc.first_part);
  }
}

TEST(ControllerCrossing, BusyPeerIsNotEntered) {
  Rig rig;
  Peer p = rig.Add({});
  p.r->PeerInput(rig.clock.UnixNano() - std::chrono::nanoseconds(100ms).count());
  EXPECT_FALSE(rig.c->OnMouseMove(1919, 540));
  EXPECT_FALSE(rig.c->Remote());
  rig.Advance(299ms);
  EXPECT_FALSE(rig.c->OnMouseMove(1919, 540));
  rig.Advance(1ms);
  EXPECT_TRUE(rig.c->OnMouseMove(1919, 540));
}

TEST(ControllerCrossing, PeerInputStampedAfterOurClockReadStillHolds) {
  Rig rig;
  Peer p = rig.Add({});
  const std::int64_t ms = 1'000'000;
  p.r->PeerInput(rig.clock.UnixNano() + 5 * ms);  // another thread's later reading
  EXPECT_FALSE(rig.c->OnMouseMove(1919, 540));
  // A wall clock stepped back by an hour does not keep the peer busy.
  p.r->PeerInput(rig.clock.UnixNano() + 3'600'000 * ms);
  EXPECT_TRUE(rig.c->OnMouseMove(1919, 540));
}

TEST(ControllerCrossing, PeerInputClearedAfterLeaveDoesNotHold) {
  Rig rig;
  Peer p = rig.Add({});
  p.r->PeerInput(rig.clock.UnixNano());
  p.r->PeerInput(0);
  EXPECT_TRUE(rig.c->OnMouseMove(1919, 540));
}

TEST(ControllerCrossing, PartOfASideWinsOverTheWholeSide) {
  Rig rig(kStacked);
  Peer whole = rig.Add({.name = "whole", .place = {geom::Right, geom::AlignCenter}});
  Peer start = rig.Add({.name = "start", .place = {geom::Right, geom::AlignStart}});
  EXPECT_TRUE(rig.c->OnMouseMove(1919, 500));
  EXPECT_EQ(rig.c->Status().active, "start");
  rig.c->ReturnHome();
  // Beside the lower monitor only the whole-side peer is there.
  EXPECT_TRUE(rig.c->OnMouseMove(1919, 1500));
  EXPECT_EQ(rig.c->Status().active, "whole");
}

TEST(ControllerCrossing, PeersThatCannotBeEnteredAreSkipped) {
  struct Case {
    const char* what;
    PeerSpec spec;
  };
  const Case cases[] = {
      {"refuses control", {.accept = false}},
      {"blocked", {.blocked = true}},
      {"no monitors", {.desk = geom::Desktop{}}},
      {"only empty monitors", {.desk = geom::Desktop{geom::Rect{0, 0, 0, 1080}, geom::Rect{5, 5, 100, -1}}}},
      {"other side", {.place = {geom::Left, geom::AlignCenter}}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    Rig rig;
    Peer p = rig.Add(tc.spec);
    EXPECT_FALSE(rig.c->OnMouseMove(1919, 540));
    EXPECT_FALSE(rig.c->Remote());
    EXPECT_TRUE(p.sink->Lines().empty());
  }
}

TEST(ControllerCrossing, NothingCrossesWhileAButtonIsHeldOrControlIsOff) {
  Rig rig;
  Peer p = rig.Add({});
  rig.c->OnMouseButton(input::Button::Right, true);
  EXPECT_FALSE(rig.c->OnMouseMove(1919, 540));
  rig.c->OnMouseButton(input::Button::Right, false);
  rig.c->OnMouseButton(input::Button::Left, true);  // no drag engine
  EXPECT_FALSE(rig.c->OnMouseMove(1919, 540));
  rig.c->OnMouseButton(input::Button::Left, false);
  rig.c->SetEnabled(false);
  EXPECT_FALSE(rig.c->OnMouseMove(1919, 540));
  EXPECT_TRUE(rig.c->CrossEdges().empty());
  EXPECT_TRUE(p.sink->Lines().empty());
  rig.c->SetEnabled(true);
  EXPECT_TRUE(rig.c->OnMouseMove(1919, 540));
}

TEST(ControllerCrossing, OffScreenReportsUseTheNearestPoint) {
  // A capture loop may report a point just past the edge.
  Rig rig;
  Peer p = rig.Add({});
  EXPECT_TRUE(rig.c->OnMouseMove(1925, 540));
  EXPECT_EQ(p.sink->Take(), Lines{"enter 1,540"});
}

TEST(ControllerCrossing, HugeMotionFromTheCaptureDoesNotOverflow) {
  Rig rig;
  Peer p = rig.Add({});
  ASSERT_TRUE(rig.c->OnMouseMove(1919, 540));
  rig.Advance(1s);
  p.sink->Clear();
  EXPECT_TRUE(rig.c->OnMouseMove(INT32_MAX, INT32_MIN));
  EXPECT_EQ(p.sink->Take(), Lines{"move 1919,0"});
  EXPECT_TRUE(rig.c->OnMouseMove(INT32_MIN, 540));
  EXPECT_FALSE(rig.c->Remote());
}

}  // namespace
}  // namespace coretest
