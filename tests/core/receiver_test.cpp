// Applying a peer's input, and releasing what it holds when control ends.
#include "core/receiver.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fakes/recording_injector.h"

namespace coretest {
namespace {

using Lines = std::vector<std::string>;
constexpr auto kLeft = input::Button::Left;

proto::Msg Point(std::uint8_t type, std::int32_t x, std::int32_t y) {
  proto::Msg m;
  m.type = type;
  m.x = x;
  m.y = y;
  return m;
}
proto::Msg Bare(std::uint8_t type) {
  proto::Msg m;
  m.type = type;
  return m;
}
proto::Msg Btn(input::Button b, bool down) {
  proto::Msg m;
  m.type = proto::TButton;
  m.button = b;
  m.down = down;
  return m;
}
proto::Msg KeyMsg(input::Key k, bool down) {
  proto::Msg m;
  m.type = proto::TKey;
  m.key = k;
  m.down = down;
  return m;
}

struct RecvRig {
  std::shared_ptr<fakes::RecordingInjector> inj = std::make_shared<fakes::RecordingInjector>();
  std::unique_ptr<core::Receiver> r = core::NewReceiver(inj);
  std::vector<bool> Changes() {
    std::vector<bool> out;
    while (auto v = r->Active().TryRecv()) out.push_back(*v);
    return out;
  }
  Lines Take() {
    Lines l = inj->Lines();
    inj->Clear();
    return l;
  }
};

TEST(Receiver, EnterTwiceAnnouncesOnce) {
  RecvRig t;
  t.r->Handle(Point(proto::TEnter, 100, 200));
  t.r->Handle(Point(proto::TEnter, 100, 200));
  EXPECT_EQ(t.Changes(), std::vector<bool>{true});
  EXPECT_EQ(t.Take(), (Lines{"move 100,200", "move 100,200"}));
  EXPECT_TRUE(t.r->Controlled());
}

TEST(Receiver, AppliesEveryInputMessageWhetherControlledOrNot) {
  RecvRig t;
  t.r->Handle(Point(proto::TMove, -5, 7));
  t.r->Handle(Point(proto::TWheel, 0, -120));
  t.r->Handle(Btn(input::Button::Right, true));
  t.r->Handle(KeyMsg({.usage = 0x70004, .win_vk = 0x41, .win_scan = 0x1E}, true));
  t.r->Handle(Bare(proto::TDrag));  // not an input message: nothing
  t.r->Handle(Bare(proto::TPing));
  EXPECT_EQ(t.Take(), (Lines{"move -5,7", "wheel 0,-120", "button 2 down", "key 0x070004/0x41/0x001e down"}));
  EXPECT_FALSE(t.r->Controlled());
  EXPECT_TRUE(t.Changes().empty());
}

TEST(Receiver, LeaveReleasesKeysBeforeButtons) {
  RecvRig t;
  t.r->Handle(Point(proto::TEnter, 1, 1));
  t.r->Handle(Btn(kLeft, true));
  t.r->Handle(KeyMsg({.usage = 0x70004}, true));
  t.inj->Clear();
  t.Changes();
  t.r->Handle(Bare(proto::TLeave));
  EXPECT_EQ(t.Take(), (Lines{"key 0x070004/0x00/0x0000 up", "button 1 up"}));
  EXPECT_EQ(t.Changes(), std::vector<bool>{false});
  EXPECT_FALSE(t.r->Controlled());
  // Nothing is held any more.
  EXPECT_FALSE(t.r->ReleaseHeld());
  EXPECT_TRUE(t.Take().empty());
}

TEST(Receiver, ReleasedKeysAndButtonsAreForgotten) {
  RecvRig t;
  const input::Key ctrl{.usage = 0x700E0, .win_vk = 0xA2, .win_scan = 0x1D};
  t.r->Handle(KeyMsg(ctrl, true));
  EXPECT_TRUE(t.r->HoldingKey(0x700E0));
  EXPECT_FALSE(t.r->HoldingKey(0x700E4));
  t.r->Handle(KeyMsg(ctrl, false));
  EXPECT_FALSE(t.r->HoldingKey(0x700E0));
  t.r->Handle(Btn(input::Button::Middle, true));
  EXPECT_TRUE(t.r->Held(input::Button::Middle));
  t.r->Handle(Btn(input::Button::Middle, false));
  EXPECT_FALSE(t.r->Held(input::Button::Middle));
  EXPECT_FALSE(t.r->ReleaseHeld());
  // A release never recorded is injected all the same.
  t.inj->Clear();
  t.r->Handle(KeyMsg({.usage = 0x70005}, false));
  t.r->Handle(Btn(input::Button::X1, false));
  EXPECT_EQ(t.Take(), (Lines{"key 0x070005/0x00/0x0000 up", "button 4 up"}));
}

TEST(Receiver, KeysWithoutUsagePairByTheirIdentity) {
  RecvRig t;
  const input::Key vk{.usage = 0, .win_vk = 0x90, .win_scan = 0xE045};
  t.r->Handle(KeyMsg(vk, true));
  EXPECT_TRUE(t.r->HoldingKey(0xFFFF0090));
  t.inj->Clear();
  EXPECT_TRUE(t.r->ReleaseHeld());
  EXPECT_EQ(t.Take(), Lines{"key 0x000000/0x90/0xe045 up"});
}

TEST(Receiver, ForgetHandsAButtonToALocalDrag) {
  RecvRig t;
  t.r->Handle(Btn(kLeft, true));
  EXPECT_TRUE(t.r->Forget(kLeft));
  EXPECT_FALSE(t.r->Held(kLeft));
  t.r->Handle(Btn(kLeft, false));  // not injected
  t.r->Handle(Btn(kLeft, true));
  t.r->Handle(Btn(kLeft, false));
  EXPECT_EQ(t.Take(), (Lines{"button 1 down", "forget 1", "button 1 down", "button 1 up"}));
}

// A press at a point (a local drag's start) counts as the peer's: its
// release is injected, a drag's earlier hold is over, and the end of the
// link lets it go.
TEST(Receiver, APressAtAPointIsHeldLikeThePeersOwn) {
  RecvRig t;
  t.r->Handle(Btn(kLeft, true));
  t.r->Forget(kLeft);
  t.r->PressAt(kLeft, 5, 6);
  EXPECT_TRUE(t.r->Held(kLeft));
  t.r->Handle(Btn(kLeft, false));
  t.r->PressAt(input::Button::Right, -3, 4);
  t.r->ReleaseAll();
  EXPECT_EQ(t.Take(), (Lines{"button 1 down", "forget 1", "move 5,6", "button 1 down", "button 1 up", "move -3,4",
                             "button 2 down", "button 2 up"}));
}

TEST(Receiver, ForgetOfAButtonNotHeldMarksNothing) {
  RecvRig t;
  EXPECT_FALSE(t.r->Forget(input::Button::Right));
  t.r->Handle(Btn(input::Button::Right, true));
  t.r->Handle(Btn(input::Button::Right, false));
  EXPECT_EQ(t.Take(), (Lines{"button 2 down", "button 2 up"}));
}

TEST(Receiver, IgnoreMarkSurvivesReleaseOfEverything) {
  RecvRig t;
  t.r->Handle(Btn(kLeft, true));
  t.r->Forget(kLeft);
  t.r->ReleaseAll();
  t.inj->Clear();
  t.r->Handle(Btn(kLeft, false));
  EXPECT_TRUE(t.Take().empty());
}

TEST(Receiver, ReleaseHeldKeepsControlAndReleaseAllEndsIt) {
  RecvRig t;
  t.r->Handle(Point(proto::TEnter, 1, 1));
  t.r->Handle(KeyMsg({.usage = 0x70004}, true));
  t.r->Handle(KeyMsg({.usage = 0x70004}, true));  // auto-repeat: one record
  t.inj->Clear();
  EXPECT_TRUE(t.r->ReleaseHeld());
  EXPECT_EQ(t.Take(), Lines{"key 0x070004/0x00/0x0000 up"});
  EXPECT_TRUE(t.r->Controlled());
  t.r->ReleaseAll();
  EXPECT_FALSE(t.r->Controlled());
  EXPECT_EQ(t.Changes(), (std::vector<bool>{true, false}));
  t.r->ReleaseAll();  // no second announcement
  EXPECT_TRUE(t.Changes().empty());
}

TEST(Receiver, UntrustedButtonsAndKeysAreBounded) {
  RecvRig t;
  t.r->Handle(Btn(static_cast<input::Button>(255), true));
  EXPECT_TRUE(t.r->Held(static_cast<input::Button>(255)));
  for (std::uint32_t i = 0; i < 100000; ++i) t.r->Handle(KeyMsg({.usage = 0x10000 + i}, true));
  t.inj->Clear();
  EXPECT_TRUE(t.r->ReleaseHeld());
  EXPECT_EQ(t.inj->Count(), core::kMaxHeldKeys + 1);
}

TEST(Receiver, ActiveQueueDropsChangesWhenFull) {
  RecvRig t;
  for (int i = 0; i < 20; ++i) {
    t.r->Handle(Point(proto::TEnter, 0, 0));
    t.r->Handle(Bare(proto::TLeave));
  }
  EXPECT_EQ(t.r->Active().Len(), core::kActiveQueue);
}

TEST(Receiver, IsInputCoversEnterToKey) {
  for (int type = 0; type < 256; ++type) {
    EXPECT_EQ(core::IsInput(static_cast<std::uint8_t>(type)), type >= 10 && type <= 15) << type;
  }
}

}  // namespace
}  // namespace coretest
