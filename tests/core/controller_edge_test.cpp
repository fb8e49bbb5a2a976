// Pushing against an edge, automatic placement, hints and waking a peer
// whose display sleeps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "i18n/i18n.h"
#include "rig.h"

namespace coretest {
namespace {

using core::EvAutoSide;
using core::EvHint;
using core::EvSwitchedRemote;
using core::EvWake;
using Lines = std::vector<std::string>;
using Kinds = std::vector<core::EventKind>;

// Hits the point `n` times, `gap` apart (the first one at once); answers the
// last answer.
bool Push(Rig& rig, geom::Point at, int n, base::Duration gap) {
  bool last = false;
  for (int i = 0; i < n; ++i) {
    if (i > 0) rig.Advance(gap);
    last = rig.c->OnMouseMove(at.x, at.y);
  }
  return last;
}

// One auto-placed peer on the right: a push that fires places it on the left
// and enters it, so whether the streak fired shows in Remote().
struct PushCase {
  const char* what;
  std::vector<std::pair<base::Duration, geom::Point>> hits;  // delay before, point
  bool fires;
};

TEST(ControllerEdge, PushStreakNeedsEightHitsOverThreeHundredMilliseconds) {
  const geom::Point l{0, 500};
  std::vector<std::pair<base::Duration, geom::Point>> nine_fast;
  for (int i = 0; i < 8; ++i) nine_fast.push_back({i == 0 ? 0ms : 40ms, l});  // 280 ms
  auto ninth_at_320 = nine_fast;
  ninth_at_320.push_back({40ms, l});
  auto drift = ninth_at_320;
  drift[8].second = geom::Point{0, 530};
  auto small_drift = ninth_at_320;
  small_drift[8].second = geom::Point{0, 525};
  auto gap = ninth_at_320;
  gap[4].first = 200ms;
  auto corner = ninth_at_320;
  corner[4].second = geom::Point{0, 0};
  auto interrupted = ninth_at_320;
  interrupted[4].second = geom::Point{5, 500};  // off the edge
  std::vector<std::pair<base::Duration, geom::Point>> slow_but_many;
  for (int i = 0; i < 20; ++i) slow_but_many.push_back({i == 0 ? 0ms : 150ms, l});

  const PushCase cases[] = {
      {"eight hits in 280 ms", nine_fast, false},
      {"ninth hit 320 ms after the first", ninth_at_320, true},
      {"last hit 30 px lower", drift, false},
      {"last hit 25 px lower", small_drift, true},
      {"a 200 ms pause", gap, false},
      {"a corner hit", corner, false},
      {"a hit off the edge", interrupted, false},
      {"hits 150 ms apart", slow_but_many, true},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    Rig rig;
    Peer p = rig.Add({.auto_side = true});
    bool entered = false;
    for (const auto& [delay, at] : tc.hits) {
      rig.Advance(delay);
      entered = rig.c->OnMouseMove(at.x, at.y);
    }
    EXPECT_EQ(entered, tc.fires);
    EXPECT_EQ(rig.c->Remote(), tc.fires);
  }
}

TEST(ControllerEdge, PushPlacesTheOnlyAutomaticPeerAndEntersIt) {
  Rig rig;
  Peer p = rig.Add({.name = "mac", .auto_side = true});
  EXPECT_TRUE(Push(rig, {0, 500}, 9, 40ms));
  EXPECT_EQ(p.sink->Take(), Lines{"enter 1918,500"});
  auto events = rig.Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, EvAutoSide);
  EXPECT_EQ(events[0].name, "mac");
  EXPECT_EQ(events[0].side, geom::Left);
  EXPECT_EQ(events[1].kind, EvSwitchedRemote);
  auto st = rig.c->Status();
  EXPECT_EQ(st.remotes[0].side, geom::Left);
  EXPECT_EQ(st.remotes[0].align, geom::AlignCenter);
  EXPECT_FALSE(st.remotes[0].auto_side);
  // From now on it is an ordinary neighbour on the left.
  rig.c->ReturnHome();
  EXPECT_TRUE(rig.c->OnMouseMove(0, 700));
}

// A peer whose place was only guessed (a later computer gets the first free
// side) is not entered at the first touch of that edge: a push of the usual
// length enters it, and that push makes the side its chosen place, whatever
// other peers are linked.
TEST(ControllerEdge, GuessedNeighbourIsEnteredByAPushThatChoosesItsPlace) {
  struct Case {
    const char* what;
    geom::Side side;
    geom::Point at;
    geom::Point drift;  // a hit that moves too far along the edge
  };
  const Case cases[] = {
      {"left", geom::Left, {0, 500}, {0, 540}},
      {"top", geom::Top, {960, 0}, {1000, 0}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.what);
    Rig rig;
    rig.Add({.name = "placed", .place = {geom::Right, geom::AlignCenter}});
    Peer guessed = rig.Add({.name = "guessed", .place = {tc.side, geom::AlignCenter}, .auto_side = true});
    // Eight quick hits are not enough, and a drift starts the push again.
    EXPECT_FALSE(Push(rig, tc.at, 8, 40ms));
    rig.Advance(40ms);
    EXPECT_FALSE(rig.c->OnMouseMove(tc.drift.x, tc.drift.y));
    EXPECT_FALSE(Push(rig, tc.drift, 8, 40ms));
    EXPECT_FALSE(rig.c->Remote());
    EXPECT_TRUE(guessed.sink->Lines().empty());
    rig.Advance(40ms);
    EXPECT_TRUE(rig.c->OnMouseMove(tc.drift.x, tc.drift.y));
    EXPECT_EQ(rig.c->Status().active, "guessed");
    auto events = rig.Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, EvAutoSide);
    EXPECT_EQ(events[0].name, "guessed");
    EXPECT_EQ(events[0].side, tc.side);
    EXPECT_EQ(events[1].kind, EvSwitchedRemote);
    // What the status shows is the place the push chose.
    for (const core::RemoteInfo& r : rig.c->Status().remotes) {
      if (r.name != "guessed") continue;
      EXPECT_FALSE(r.auto_side);
      EXPECT_EQ(r.side, tc.side);
    }
    // From now on it is an ordinary neighbour, entered at once.
    rig.c->ReturnHome();
    rig.Events();
    rig.Advance(1s);
    EXPECT_TRUE(rig.c->OnMouseMove(tc.at.x, tc.at.y));
    EXPECT_EQ(rig.c->Status().active, "guessed");
    EXPECT_EQ(rig.Kinds(), Kinds{EvSwitchedRemote});
  }
}

TEST(ControllerEdge, PushDoesNotEnterABlockedOrRefusingPeer) {
  for (PeerSpec spec : {PeerSpec{.name = "mac", .auto_side = true, .blocked = true},
                        PeerSpec{.name = "mac", .accept = false, .auto_side = true}}) {
    Rig rig;
    Peer p = rig.Add(spec);
    EXPECT_FALSE(Push(rig, {0, 500}, 9, 40ms));
    EXPECT_FALSE(rig.c->Remote());
    EXPECT_TRUE(p.sink->Lines().empty());
    EXPECT_EQ(rig.Kinds(), Kinds{EvHint});
    EXPECT_TRUE(rig.c->Status().remotes[0].auto_side);
  }
}

// The hint of a push against the left edge, where no peer lies: where the
// peers are now, and the command that moves one there.
std::string LeftEmptyHint(const std::string& where, const std::string& command) {
  return std::string(i18n::T("이 PC 화면의 왼쪽 끝에는 연결된 PC가 없습니다.")) + " " +
         i18n::Tf("지금 %s에 있습니다. → 그쪽으로 옮기려면 여기에 '%s' 입력", where, command);
}

TEST(ControllerEdge, PushDoesNotPlaceAPeerTheUserPlaced) {
  Rig rig;
  Peer p = rig.Add({.name = "mac"});
  EXPECT_FALSE(Push(rig, {0, 500}, 9, 40ms));
  auto events = rig.Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, EvHint);
  const std::string left = geom::Left.Korean();
  const std::string where = i18n::Tf("'%s'은(는) %s", "mac", geom::Place{geom::Right}.Beside());
  const std::string word = i18n::Current().Code() == "ko" ? left : "left";
  EXPECT_EQ(events[0].text, LeftEmptyHint(where, "배치 " + word));
  EXPECT_EQ(events[0].short_text, i18n::T("이 PC 화면의 왼쪽 끝에는 연결된 PC가 없습니다."));
}

TEST(ControllerEdge, EmptySideHintNamesEveryPeerAndIsRateLimited) {
  Rig rig;
  Peer a = rig.Add({.name = "a", .auto_side = true});
  Peer b = rig.Add({.name = "b", .place = {geom::Top, geom::AlignStart}, .auto_side = true});
  EXPECT_FALSE(Push(rig, {0, 500}, 9, 40ms));
  auto events = rig.Events();
  ASSERT_EQ(events.size(), 1u);
  const std::string where = i18n::Tf("'%s'은(는) %s", "a", geom::Place{geom::Right, geom::AlignCenter}.Beside()) +
                            ", " + i18n::Tf("'%s'은(는) %s", "b", geom::Place{geom::Top, geom::AlignStart}.Beside());
  const std::string word = i18n::Current().Code() == "ko" ? geom::Left.Korean() : "left";
  EXPECT_EQ(events[0].text, LeftEmptyHint(where, "배치 a " + word));
  // The streak keeps firing, but the hint waits 30 s.
  EXPECT_FALSE(Push(rig, {0, 500}, 50, 40ms));
  EXPECT_TRUE(rig.Events().empty());
  rig.Advance(30s);
  EXPECT_FALSE(Push(rig, {0, 500}, 9, 40ms));
  EXPECT_EQ(rig.Kinds(), Kinds{EvHint});
  EXPECT_FALSE(rig.c->Remote());
}

TEST(ControllerEdge, EmptySideHintCommandNamesTheFirstListedPeer) {
  // "x" is listed first and dropped after a failed send: it stays listed
  // (gone) until the node removes its link. The place list leaves it out,
  // but unless exactly one peer is live the command still names it.
  struct Case {
    const char* what;
    std::vector<PeerSpec> alive;  // listed after x
    std::string who;              // the name in the command, with its blank
  };
  const Case cases[] = {
      {"two alive after it",
       {{.name = "a", .place = {geom::Top, geom::AlignCenter}}, {.name = "b", .place = {geom::Bottom, geom::AlignEnd}}},
       "x "},
      {"none alive", {}, "x "},
      {"one alive", {{.name = "a", .place = {geom::Top, geom::AlignCenter}}}, ""},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    Rig rig;
    Peer x = rig.Add({.name = "x"});
    std::vector<Peer> alive;
    for (const PeerSpec& spec : tc.alive) alive.push_back(rig.Add(spec));
    ASSERT_TRUE(rig.c->OnMouseMove(1919, 540));
    x.sink->SetFail(true);
    rig.c->OnKey(K(0x70004), true);
    rig.c->OnKey(K(0x70004), false);
    ASSERT_FALSE(rig.c->Remote());
    ASSERT_EQ(rig.c->Status().remotes.size(), 1 + tc.alive.size());
    rig.Events();

    EXPECT_FALSE(Push(rig, {0, 500}, 9, 40ms));
    auto events = rig.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, EvHint);
    std::string where;
    for (const PeerSpec& spec : tc.alive) {
      if (!where.empty()) where += ", ";
      where += i18n::Tf("'%s'은(는) %s", spec.name, spec.place.Beside());
    }
    const std::string word = i18n::Current().Code() == "ko" ? geom::Left.Korean() : "left";
    EXPECT_EQ(events[0].text, LeftEmptyHint(where, "배치 " + tc.who + word));
  }
}

TEST(ControllerEdge, HintsForPeersThatCannotBeEntered) {
  struct Case {
    const char* what;
    PeerSpec spec;
    std::string text;  // empty: no hint
  };
  const Case cases[] = {
      {"refuses control", {.name = "mac", .accept = false}, i18n::Tf("'%s'에서 제어를 허용하지 않습니다.", "mac")},
      {"no monitors", {.name = "mac", .desk = geom::Desktop{}}, i18n::Tf("'%s'의 화면 정보를 받지 못했습니다.", "mac")},
      {"blocked", {.name = "mac", .blocked = true}, ""},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    Rig rig;
    Peer p = rig.Add(tc.spec);
    EXPECT_FALSE(rig.c->OnMouseMove(1919, 540));
    auto events = rig.Events();
    if (tc.text.empty()) {
      EXPECT_TRUE(events.empty());
      continue;
    }
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, EvHint);
    EXPECT_EQ(events[0].text, tc.text);
    EXPECT_EQ(events[0].short_text, "");
    // At most every 10 s, whatever the pushing.
    rig.Advance(9s);
    EXPECT_FALSE(Push(rig, {1919, 540}, 20, 40ms));
    EXPECT_TRUE(rig.Events().empty());
    rig.Advance(1s);
    rig.c->OnMouseMove(1919, 540);
    EXPECT_EQ(rig.Kinds(), Kinds{EvHint});
  }
}

TEST(ControllerEdge, ControlOffHintEveryTwentySeconds) {
  Rig rig;
  EXPECT_FALSE(rig.c->OnMouseMove(1919, 540));  // no peers: nothing to say
  Peer p = rig.Add({});
  rig.c->SetEnabled(false);
  EXPECT_FALSE(rig.c->OnMouseMove(0, 300));
  auto events = rig.Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].text, std::string(i18n::T("다른 PC 제어가 꺼져 있습니다. (켜기: 여기에 '설정' 입력)")));
  EXPECT_EQ(events[0].short_text, std::string(i18n::T("다른 PC 제어가 꺼져 있습니다.")));
  rig.Advance(19s);
  EXPECT_FALSE(rig.c->OnMouseMove(1919, 540));
  EXPECT_TRUE(rig.Events().empty());
  rig.Advance(1s);
  EXPECT_FALSE(rig.c->OnMouseMove(1919, 540));
  EXPECT_EQ(rig.Kinds(), Kinds{EvHint});
  EXPECT_TRUE(p.sink->Lines().empty());
}

TEST(ControllerEdge, SleepingPeerIsWokenBeforeItIsEntered) {
  Rig rig;
  Peer p = rig.Add({.name = "mac", .id = "id-mac"});
  rig.c->SetDisplayOff(p.r, true);

  EXPECT_FALSE(rig.c->OnMouseMove(1919, 540));
  auto events = rig.Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, EvWake);
  EXPECT_EQ(events[0].id, "id-mac");
  EXPECT_EQ(events[0].name, "mac");
  EXPECT_TRUE(p.sink->Lines().empty());

  rig.Advance(1s);
  EXPECT_FALSE(rig.c->OnMouseMove(1919, 540));
  EXPECT_TRUE(rig.Events().empty());

  rig.Advance(2s);  // 3 s after the request
  EXPECT_TRUE(rig.c->OnMouseMove(1919, 540));
  EXPECT_EQ(p.sink->Take(), Lines{"enter 1,540"});
  rig.c->ReturnHome();
  rig.Events();

  rig.Advance(28s);  // 31 s after the request: ask again
  EXPECT_FALSE(rig.c->OnMouseMove(1919, 540));
  EXPECT_EQ(rig.Kinds(), Kinds{EvWake});

  // The display reports it is awake: no more waiting.
  rig.c->SetDisplayOff(p.r, false);
  EXPECT_TRUE(rig.c->OnMouseMove(1919, 540));
}

}  // namespace
}  // namespace coretest
