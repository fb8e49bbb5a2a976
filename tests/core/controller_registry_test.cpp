// The registry of remotes: replacement links, removal, overflow, places and
// the setters and queries the node uses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rig.h"

namespace coretest {
namespace {

using core::EvOverflow;
using core::EvSwitchedHome;
using core::EvSwitchedRemote;
using Lines = std::vector<std::string>;
using Kinds = std::vector<core::EventKind>;

// Enters the peer on the right and moves the virtual pointer to (201, 300).
void EnterAt201x300(Rig& rig, Peer& p) {
  ASSERT_TRUE(rig.c->OnMouseMove(1919, 540));
  ASSERT_TRUE(rig.c->OnMouseMove(960 + 200, 540 - 240));
  p.sink->Clear();
  rig.screen->Clear();
  rig.Events();
}

TEST(ControllerRegistry, ReplacementLinkTakesOverWithinTheWindow) {
  Rig rig;
  Peer old = rig.Add({.name = "mac"});
  EnterAt201x300(rig, old);
  rig.c->RemoveRemoteAfter(old.r, 1s);
  EXPECT_TRUE(rig.c->Remote());

  // The new link sent no monitors yet: it takes the old ones.
  Peer fresh = rig.Add({.name = "mac", .desk = geom::Desktop{}});
  EXPECT_EQ(fresh.sink->Take(), Lines{"enter 201,300"});
  EXPECT_TRUE(old.sink->Lines().empty());
  EXPECT_TRUE(rig.screen->Lines().empty());  // capture and park stay
  EXPECT_TRUE(rig.Events().empty());
  auto st = rig.c->Status();
  EXPECT_EQ(st.active, "mac");
  ASSERT_EQ(st.remotes.size(), 1u);
  EXPECT_TRUE(st.remotes[0].active);
  EXPECT_EQ(st.remotes[0].monitors, 1);

  EXPECT_TRUE(rig.c->OnMouseMove(960 + 10, 540));
  EXPECT_EQ(fresh.sink->Take(), Lines{"move 211,300"});

  // The old timer fires later and leaves the new link alone.
  rig.clock.AwaitSleepers(1);
  rig.Advance(1s);
  rig.c.reset();  // joins the timer
  EXPECT_TRUE(rig.screen->Lines().empty());
  EXPECT_TRUE(fresh.sink->Lines().empty());
}

TEST(ControllerRegistry, NoReplacementWithinTheWindowComesHome) {
  Rig rig;
  Peer old = rig.Add({.name = "mac"});
  EnterAt201x300(rig, old);
  rig.c->RemoveRemoteAfter(old.r, 1s);
  EXPECT_TRUE(rig.c->Status().remotes.empty());
  rig.clock.AwaitSleepers(1);
  rig.Advance(999ms);
  EXPECT_TRUE(rig.c->Remote());
  rig.Advance(1ms);
  ASSERT_TRUE(rig.screen->WaitFor("capture off"));
  EXPECT_FALSE(rig.c->Remote());
  EXPECT_EQ(rig.Kinds(), Kinds{EvSwitchedHome});
}

TEST(ControllerRegistry, ReplacementWhileTheOldLinkIsStillListedTakesOver) {
  // A duplicate link registers before the old one ended.
  Rig rig;
  Peer old = rig.Add({.name = "mac"});
  EnterAt201x300(rig, old);
  Peer fresh = rig.Add({.name = "mac"});
  EXPECT_EQ(fresh.sink->Take(), Lines{"enter 201,300"});
  EXPECT_EQ(rig.c->Status().remotes.size(), 1u);
  // The old one is gone: removing it later changes nothing.
  rig.c->RemoveRemoteAfter(old.r, 0s);
  EXPECT_TRUE(rig.c->Remote());
  EXPECT_EQ(rig.c->Status().active, "mac");
}

TEST(ControllerRegistry, HandoverFailsAndComesHome) {
  struct Case {
    const char* what;
    PeerSpec fresh;
    bool hold_button = false;
    bool fail_send = false;
  };
  const Case cases[] = {
      {"button held", {.name = "mac"}, true},
      {"blocked", {.name = "mac", .blocked = true}},
      {"refuses control", {.name = "mac", .accept = false}},
      {"other side", {.name = "mac", .place = {geom::Left, geom::AlignCenter}}},
      {"other alignment", {.name = "mac", .place = {geom::Right, geom::AlignStart}}},
      {"enter cannot be queued", {.name = "mac"}, false, true},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    Rig rig;
    Peer old = rig.Add({.name = "mac"});
    EnterAt201x300(rig, old);
    if (tc.hold_button) rig.c->OnMouseButton(input::Button::Right, true);
    old.sink->Clear();
    rig.c->RemoveRemoteAfter(old.r, 1s);
    auto sink = std::make_shared<RecordingSink>();
    if (tc.fail_send) sink->SetFail(true);
    PeerSpec spec = tc.fresh;
    rig.c->AddRemote(core::RemoteOptions{.id = "mac",
                                         .name = "mac",
                                         .side = spec.place.side,
                                         .align = spec.place.align,
                                         .desk = spec.desk,
                                         .accept_input = spec.accept,
                                         .blocked = spec.blocked,
                                         .sink = sink});
    EXPECT_FALSE(rig.c->Remote());
    EXPECT_TRUE(sink->Lines().empty());
    EXPECT_EQ(old.sink->Take(), Lines{"leave"});
    EXPECT_EQ(rig.Kinds(), Kinds{EvSwitchedHome});
  }
}

TEST(ControllerRegistry, HandoverMovesThePointerOntoTheNewMonitors) {
  Rig rig;
  Peer old = rig.Add({.name = "mac", .desk = geom::Desktop{geom::Rect{0, 0, 2560, 1440}}});
  ASSERT_TRUE(rig.c->OnMouseMove(1919, 540));
  ASSERT_TRUE(rig.c->OnMouseMove(960 + 2000, 540 + 500));  // (2001, 1220)
  rig.c->RemoveRemoteAfter(old.r, 1s);
  Peer fresh = rig.Add({.name = "mac"});  // 1920x1080 now
  EXPECT_EQ(fresh.sink->Take(), Lines{"enter 1919,1079"});
}

TEST(ControllerRegistry, RemovingTheActiveRemoteAtOnceComesHome) {
  Rig rig;
  Peer p = rig.Add({});
  EnterAt201x300(rig, p);
  rig.c->RemoveRemoteAfter(p.r, 0s);
  EXPECT_FALSE(rig.c->Remote());
  EXPECT_EQ(p.sink->Take(), Lines{"leave"});
  EXPECT_TRUE(rig.c->Status().remotes.empty());
  EXPECT_FALSE(rig.c->OnMouseMove(1919, 540));  // gone for good
}

TEST(ControllerRegistry, FailedSendDropsThePeerOnce) {
  Rig rig;
  Peer p = rig.Add({.name = "mac"});
  EnterAt201x300(rig, p);
  p.sink->SetFail(true);
  EXPECT_TRUE(rig.c->OnMouseMove(960 + 5, 540));  // a lost move is ignored
  EXPECT_TRUE(rig.c->Remote());
  EXPECT_TRUE(rig.c->OnKey(K(0x70004), true));
  EXPECT_FALSE(rig.c->Remote());
  auto events = rig.Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, EvSwitchedHome);
  EXPECT_EQ(events[1].kind, EvOverflow);
  EXPECT_EQ(events[1].name, "mac");
  // Still listed until the node removes it, but never entered again.
  auto st = rig.c->Status();
  ASSERT_EQ(st.remotes.size(), 1u);
  EXPECT_FALSE(rig.c->OnMouseMove(1919, 540));
  EXPECT_TRUE(rig.c->CrossEdges().empty());
  // The release is kept here: its press went to the dropped peer.
  EXPECT_TRUE(rig.c->OnKey(K(0x70004), false));
  rig.c->RemoveRemoteAfter(p.r, 0s);
  rig.c.reset();  // joins the kill task
  EXPECT_EQ(p.kills->load(), 1);
}

TEST(ControllerRegistry, FailedSendInTheHandoverWindowOnlyComesHome) {
  // The old link ended; a key hits it before a replacement registers.
  Rig rig;
  Peer p = rig.Add({.name = "mac"});
  EnterAt201x300(rig, p);
  p.sink->SetFail(true);
  rig.c->RemoveRemoteAfter(p.r, 1s);
  EXPECT_TRUE(rig.c->OnMouseButton(input::Button::Left, true));
  EXPECT_FALSE(rig.c->Remote());
  EXPECT_TRUE(rig.c->OnKey(K(0x70004), true) == false);
  EXPECT_EQ(rig.Kinds(), Kinds{EvSwitchedHome});
  // The button's release belongs to the peer, which lost it with the link.
  EXPECT_TRUE(rig.c->OnMouseButton(input::Button::Left, false));
  rig.c.reset();
  EXPECT_EQ(p.kills->load(), 0);
}

TEST(ControllerRegistry, FailedEnterDropsThePeerAndStaysLocal) {
  Rig rig;
  Peer p = rig.Add({.name = "mac"});
  p.sink->SetFail(true);
  EXPECT_FALSE(rig.c->OnMouseMove(1919, 540));
  EXPECT_FALSE(rig.c->Remote());
  EXPECT_TRUE(rig.screen->Lines().empty());
  EXPECT_EQ(rig.Kinds(), Kinds{EvOverflow});
  rig.c.reset();
  EXPECT_EQ(p.kills->load(), 1);
}

TEST(ControllerRegistry, SettersThatBringControlHome) {
  struct Case {
    const char* what;
    void (*act)(core::Controller&, const core::RemoteRef&);
    bool stays;
  };
  const Case cases[] = {
      {"blocked", [](core::Controller& c, const core::RemoteRef& r) { c.SetBlocked(r, true); }, true},
      {"same place",
       [](core::Controller& c, const core::RemoteRef& r) {
         c.SetPlace(r, {geom::Right, geom::AlignCenter});
       },
       true},
      {"confirm side", [](core::Controller& c, const core::RemoteRef& r) { c.ConfirmSide(r); }, true},
      {"drag flags",
       [](core::Controller& c, const core::RemoteRef& r) {
         c.SetDrag(r, true);
         c.SetDragOut(r, true);
       },
       true},
      {"display wakes", [](core::Controller& c, const core::RemoteRef& r) { c.SetDisplayOff(r, false); }, true},
      {"refuses control", [](core::Controller& c, const core::RemoteRef& r) { c.SetAcceptInput(r, false); }, false},
      {"new place",
       [](core::Controller& c, const core::RemoteRef& r) {
         c.SetPlace(r, {geom::Left, geom::AlignCenter});
       },
       false},
      {"control off", [](core::Controller& c, const core::RemoteRef&) { c.SetEnabled(false); }, false},
      {"return home", [](core::Controller& c, const core::RemoteRef&) { c.ReturnHome(); }, false},
      {"release", [](core::Controller& c, const core::RemoteRef& r) { EXPECT_TRUE(c.Release(r)); }, false},
      {"display sleeps", [](core::Controller& c, const core::RemoteRef& r) { c.SetDisplayOff(r, true); }, false},
      {"no monitors", [](core::Controller& c, const core::RemoteRef& r) { c.UpdateRemoteDesktop(r, {}); }, false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    Rig rig;
    Peer p = rig.Add({});
    EnterAt201x300(rig, p);
    tc.act(*rig.c, p.r);
    EXPECT_EQ(rig.c->Remote(), tc.stays);
    EXPECT_EQ(p.sink->Take(), tc.stays ? Lines{} : Lines{"leave"});
  }
}

TEST(ControllerRegistry, ReleaseOfAnotherRemoteDoesNothing) {
  Rig rig;
  Peer a = rig.Add({.name = "a"});
  Peer b = rig.Add({.name = "b", .place = {geom::Left, geom::AlignCenter}});
  EnterAt201x300(rig, a);
  EXPECT_FALSE(rig.c->Release(b.r));
  EXPECT_TRUE(rig.c->Remote());
}

TEST(ControllerRegistry, NewPlaceIsUsedForTheNextCrossing) {
  Rig rig;
  Peer p = rig.Add({});
  rig.c->SetPlace(p.r, {geom::Top, geom::AlignCenter});
  EXPECT_FALSE(rig.c->OnMouseMove(1919, 540));
  EXPECT_TRUE(rig.c->OnMouseMove(960, 0));
  EXPECT_EQ(p.sink->Take(), Lines{"enter 960,1078"});
  auto st = rig.c->Status();
  EXPECT_EQ(st.remotes[0].side, geom::Top);
}

TEST(ControllerRegistry, UpdatedPeerMonitorsKeepThePointerOnThem) {
  Rig rig;
  Peer p = rig.Add({.desk = geom::Desktop{geom::Rect{0, 0, 2560, 1440}}});
  ASSERT_TRUE(rig.c->OnMouseMove(1919, 540));
  ASSERT_TRUE(rig.c->OnMouseMove(960 + 2000, 540));  // (2001, 720)
  rig.c->UpdateRemoteDesktop(p.r, geom::Desktop{geom::Rect{0, 0, 1280, 720}, geom::Rect{0, 0, 0, 0}});
  p.sink->Clear();
  EXPECT_TRUE(rig.c->OnMouseMove(960 - 10, 540));
  EXPECT_EQ(p.sink->Take(), Lines{"move 1269,719"});
  EXPECT_EQ(rig.c->Status().remotes[0].monitors, 1);
}

TEST(ControllerRegistry, LocalMonitorChangeMovesTheParkPoint) {
  Rig rig;
  Peer p = rig.Add({});
  EnterAt201x300(rig, p);
  rig.c->SetLocalDesktop(geom::Desktop{geom::Rect{0, 0, 1920, 1080}, geom::Rect{0, 0, 0, 0}});  // same
  EXPECT_TRUE(rig.screen->Lines().empty());
  rig.c->SetLocalDesktop(geom::Desktop{geom::Rect{-2560, 0, 2560, 1440}, geom::Rect{0, 0, 1280, 1024}});
  EXPECT_EQ(rig.screen->Take(), Lines{"capture on 640,512"});
  // Motion is now measured from the new park point.
  EXPECT_TRUE(rig.c->OnMouseMove(640 + 10, 512));
  EXPECT_EQ(p.sink->Take(), Lines{"move 211,300"});
  // Home comes back onto the new right edge.
  rig.Advance(1s);
  EXPECT_TRUE(rig.c->OnMouseMove(640 - 1000, 512));
  EXPECT_EQ(rig.screen->Take(), (Lines{"capture off", "warp 1277,400"}));
}

TEST(ControllerRegistry, CrossEdgesListsTheEdgesThatCanBeCrossed) {
  Rig rig(geom::Desktop{geom::Rect{0, 0, 1920, 1080}, geom::Rect{1920, 0, 1920, 1080}});
  Peer right = rig.Add({.name = "right"});
  Peer left = rig.Add({.name = "left", .place = {geom::Left, geom::AlignCenter}});
  Peer top = rig.Add({.name = "top", .place = {geom::Top, geom::AlignEnd}});
  Peer off = rig.Add({.name = "off", .place = {geom::Bottom, geom::AlignCenter}, .accept = false});
  Peer blocked = rig.Add({.name = "blocked", .place = {geom::Bottom, geom::AlignCenter}, .blocked = true});
  Peer empty = rig.Add({.name = "empty", .place = {geom::Bottom, geom::AlignCenter}, .desk = geom::Desktop{}});
  const std::vector<geom::Segment> want{
      {geom::Right, 3840, 0, 1080},
      {geom::Left, 0, 0, 1080},
      {geom::Top, 0, 1920, 3840},
  };
  EXPECT_EQ(rig.c->CrossEdges(), want);
  rig.c->SetEnabled(false);
  EXPECT_TRUE(rig.c->CrossEdges().empty());
}

TEST(ControllerRegistry, FindByNameAndStatus) {
  Rig rig;
  Peer a = rig.Add({.name = "Desk", .id = "id1", .auto_side = true});
  Peer b = rig.Add({.name = "Laptop", .id = "id2", .place = {geom::Left, geom::AlignStart}, .blocked = true});
  EXPECT_EQ(rig.c->FindByName("Laptop"), b.r);
  EXPECT_EQ(rig.c->FindByName("laptop"), nullptr);
  auto st = rig.c->Status();
  EXPECT_EQ(st.active, "");
  ASSERT_EQ(st.remotes.size(), 2u);
  EXPECT_EQ(st.remotes[0].id, "id1");
  EXPECT_TRUE(st.remotes[0].auto_side);
  EXPECT_EQ(st.remotes[0].parts, 1);
  EXPECT_EQ(st.remotes[1].side, geom::Left);
  EXPECT_EQ(st.remotes[1].align, geom::AlignStart);
  EXPECT_TRUE(st.remotes[1].blocked);
  EXPECT_TRUE(st.remotes[1].accept_input);
  rig.c->ConfirmSide(a.r);
  EXPECT_FALSE(rig.c->Status().remotes[0].auto_side);
}

TEST(ControllerRegistry, LastInputIsStampedByEveryHandler) {
  Rig rig;
  EXPECT_EQ(rig.c->LastInput(), 0);
  rig.c->OnMouseMove(5, 5);
  EXPECT_EQ(rig.c->LastInput(), rig.clock.UnixNano());
  rig.Advance(1s);
  rig.c->OnWheel(0, 120);
  EXPECT_EQ(rig.c->LastInput(), rig.clock.UnixNano());
  rig.Advance(1s);
  rig.c->OnMouseButton(input::Button::Left, true);
  EXPECT_EQ(rig.c->LastInput(), rig.clock.UnixNano());
  rig.Advance(1s);
  rig.c->OnKey(K(0x70004), true);
  EXPECT_EQ(rig.c->LastInput(), rig.clock.UnixNano());
}

TEST(ControllerRegistry, EventQueueDropsWhenFull) {
  Rig rig;
  Peer p = rig.Add({});
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE(rig.c->OnMouseMove(1919, 540));
    rig.c->ReturnHome();
  }
  EXPECT_EQ(rig.c->Events().Len(), core::kEventQueue);
}

}  // namespace
}  // namespace coretest
