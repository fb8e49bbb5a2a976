// Keys, the cursor-return hotkey, buttons and the wheel: every release stays
// on the computer that saw the press.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "base/format.h"
#include "core/debug_trace.h"
#include "rig.h"

namespace coretest {
namespace {

using Lines = std::vector<std::string>;

constexpr std::uint32_t kA = 0x70004;
constexpr std::uint32_t kB = 0x70005;
constexpr std::uint32_t kF12 = 0x70045;
constexpr std::uint32_t kLCtrl = 0x700E0;
constexpr std::uint32_t kLShift = 0x700E1;
constexpr std::uint32_t kLAlt = 0x700E2;
constexpr std::uint32_t kLMeta = 0x700E3;
constexpr std::uint32_t kRCtrl = 0x700E4;
constexpr std::uint32_t kPrtSc = 0x70046;

// Collects the key trace as formatted lines.
struct TraceLog {
  std::mutex mu;
  Lines lines;
  core::KeyTrace Fn() {
    return [this](std::string_view format, std::span<const base::FmtArg> args) {
      std::lock_guard lock(mu);
      lines.push_back(base::Vsprintf(format, args));
    };
  }
  Lines Take() {
    std::lock_guard lock(mu);
    Lines out;
    out.swap(lines);
    return out;
  }
};

// A rig with one peer on the right, entered.
struct Controlling {
  explicit Controlling(PeerSpec spec = {}) {
    p = rig.Add(std::move(spec));
    EXPECT_TRUE(rig.c->OnMouseMove(1919, 540));
    p.sink->Clear();
    rig.screen->Clear();
    rig.Events();
  }
  Rig rig;
  Peer p;
};

TEST(ControllerKeys, HotkeyComesHomeAfterReleasingWhatThePeerHolds) {
  Controlling t;
  auto& c = *t.rig.c;
  EXPECT_TRUE(c.OnKey(K(kLCtrl), true));
  EXPECT_TRUE(c.OnKey(K(kF12), true));
  EXPECT_FALSE(c.Remote());
  EXPECT_EQ(t.p.sink->Take(), (Lines{"key 0x0700e0 down", "key 0x0700e0 up", "leave"}));
  EXPECT_EQ(t.rig.screen->Take(), (Lines{"capture off", "warp 1917,540", "warp 960,540"}));
  // The physical releases that follow are kept from this computer.
  EXPECT_TRUE(c.OnKey(K(kF12), false));
  EXPECT_TRUE(c.OnKey(K(kLCtrl), false));
  // And the next strokes are local again.
  EXPECT_FALSE(c.OnKey(K(kLCtrl), true));
  EXPECT_FALSE(c.OnKey(K(kLCtrl), false));
  EXPECT_TRUE(t.p.sink->Lines().empty());
}

TEST(ControllerKeys, HotkeyModifiersMustMatchExceptMeta) {
  struct Case {
    const char* what;
    std::vector<std::uint32_t> mods;
    bool home;
  };
  const Case cases[] = {
      {"ctrl", {kLCtrl}, true},
      {"right ctrl", {kRCtrl}, true},
      {"ctrl+meta", {kLCtrl, kLMeta}, true},
      {"ctrl+shift", {kLCtrl, kLShift}, false},
      {"ctrl+alt", {kLCtrl, kLAlt}, false},
      {"alone", {}, false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    Controlling t;
    for (auto m : tc.mods) t.rig.c->OnKey(K(m), true);
    t.p.sink->Clear();
    EXPECT_TRUE(t.rig.c->OnKey(K(kF12), true));
    EXPECT_EQ(t.rig.c->Remote(), !tc.home);
    if (!tc.home) {
      EXPECT_EQ(t.p.sink->Take(), Lines{"key 0x070045 down"});
    }
  }
}

TEST(ControllerKeys, HotkeyWhileLocalCentresThePointer) {
  Rig rig;
  EXPECT_FALSE(rig.c->OnKey(K(kLCtrl), true));
  EXPECT_TRUE(rig.c->OnKey(K(kF12), true));
  EXPECT_TRUE(rig.c->OnKey(K(kF12), false));
  EXPECT_EQ(rig.screen->Take(), Lines{"warp 960,540"});
  EXPECT_TRUE(rig.Events().empty());
}

TEST(ControllerKeys, HotkeyOffSendsBothKeysToThePeer) {
  Controlling t;
  t.rig.c->SetCursorKey(false);
  EXPECT_TRUE(t.rig.c->OnKey(K(kLCtrl), true));
  EXPECT_TRUE(t.rig.c->OnKey(K(kF12), true));
  EXPECT_TRUE(t.rig.c->Remote());
  EXPECT_EQ(t.p.sink->Take(), (Lines{"key 0x0700e0 down", "key 0x070045 down"}));
}

TEST(ControllerKeys, SetHotkeyFallsBackToCtrlF12) {
  struct Case {
    const char* what;
    core::Hotkey set;
    std::vector<std::uint32_t> press;  // modifiers, then the key
    bool home;
  };
  const Case cases[] = {
      {"no modifiers", {0, kF12}, {kLCtrl, kF12}, true},
      {"no key", {core::ModAlt, 0}, {kLCtrl, kF12}, true},
      {"no key, alt", {core::ModAlt, 0}, {kLAlt, kF12}, false},
      {"alt+F2", {core::ModAlt, 0x7003B}, {kLAlt, 0x7003B}, true},
      {"alt+F2 leaves ctrl+F12", {core::ModAlt, 0x7003B}, {kLCtrl, kF12}, false},
      {"ctrl+shift+A", {core::ModCtrl | core::ModShift, kA}, {kLShift, kRCtrl, kA}, true},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    Controlling t;
    t.rig.c->SetHotkey(tc.set);
    for (auto k : tc.press) t.rig.c->OnKey(K(k), true);
    EXPECT_EQ(t.rig.c->Remote(), !tc.home);
  }
}

TEST(ControllerKeys, KeyPressedBeforeTheCrossingIsReleasedHere) {
  Rig rig;
  Peer p = rig.Add({});
  EXPECT_FALSE(rig.c->OnKey(K(kA), true));
  ASSERT_TRUE(rig.c->OnMouseMove(1919, 540));
  p.sink->Clear();
  for (int i = 0; i < 40; ++i) {  // 2 s of auto-repeat
    rig.Advance(50ms);
    EXPECT_TRUE(rig.c->OnKey(K(kA), true));
  }
  EXPECT_FALSE(rig.c->OnKey(K(kA), false));
  EXPECT_TRUE(p.sink->Lines().empty());
  // Another key goes to the peer meanwhile.
  EXPECT_TRUE(rig.c->OnKey(K(kB), true));
  EXPECT_EQ(p.sink->Take(), Lines{"key 0x070005 down"});
}

TEST(ControllerKeys, StaleLocalMarkLetsTheKeyGoToThePeer) {
  Rig rig;
  TraceLog trace;
  rig.c->SetKeyTrace(trace.Fn());
  Peer p = rig.Add({});
  EXPECT_FALSE(rig.c->OnKey(K(kA), true));
  ASSERT_TRUE(rig.c->OnMouseMove(1919, 540));
  p.sink->Clear();
  rig.Advance(3500ms);
  EXPECT_TRUE(rig.c->OnKey(K(kA), true));
  EXPECT_TRUE(rig.c->OnKey(K(kA), false));
  EXPECT_EQ(p.sink->Take(), (Lines{"key 0x070004 down", "key 0x070004 up"}));
  EXPECT_EQ(trace.Take(), Lines{"키 A: 이 PC에서 눌린 채라는 표시가 3초 묵어 지움(뗀 신호를 놓침)"});
}

TEST(ControllerKeys, KeyHeldOnThePeerIsReleasedThereWhenControlComesHome) {
  struct Case {
    const char* what;
    base::Duration held;
    bool swallow_release;
  };
  const Case cases[] = {
      {"fresh press", 1s, true},
      {"exactly key stale", 3s, true},
      {"stale press", 3001ms, false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    Controlling t;
    TraceLog trace;
    t.rig.c->SetKeyTrace(trace.Fn());
    EXPECT_TRUE(t.rig.c->OnKey(K(kA), true));
    t.rig.Advance(tc.held);
    EXPECT_TRUE(t.rig.c->OnMouseMove(960 - 2000, 540));  // home over the left edge
    EXPECT_FALSE(t.rig.c->Remote());
    EXPECT_EQ(t.p.sink->Take(), (Lines{"key 0x070004 down", "key 0x070004 up", "leave"}));
    EXPECT_EQ(t.rig.c->OnKey(K(kA), false), tc.swallow_release);
    const Lines want_trace =
        tc.swallow_release ? Lines{} : Lines{"키 A: 다른 PC에서 뗀 신호를 놓친 것으로 보고 이 PC에서는 막지 않음"};
    EXPECT_EQ(trace.Take(), want_trace);
  }
}

TEST(ControllerKeys, AutoRepeatAfterComingHomeIsKeptFromHere) {
  Controlling t;
  auto& c = *t.rig.c;
  EXPECT_TRUE(c.OnKey(K(kA), true));
  c.ReturnHome();
  for (int i = 0; i < 100; ++i) {  // 5 s of repeats keep the mark fresh
    t.rig.Advance(50ms);
    EXPECT_TRUE(c.OnKey(K(kA), true));
  }
  EXPECT_TRUE(c.OnKey(K(kA), false));
  EXPECT_FALSE(c.OnKey(K(kA), true));  // a new stroke is local
}

TEST(ControllerKeys, StaleSwallowMarkIsDropped) {
  Controlling t;
  TraceLog trace;
  auto& c = *t.rig.c;
  c.SetKeyTrace(trace.Fn());
  EXPECT_TRUE(c.OnKey(K(kA), true));
  c.ReturnHome();
  t.rig.Advance(4s);
  EXPECT_FALSE(c.OnKey(K(kA), true));
  EXPECT_EQ(trace.Take(), Lines{"키 A: 버리기로 한 표시가 4초 묵어 지움(뗀 신호를 놓침)"});
  EXPECT_FALSE(c.OnKey(K(kA), false));
}

TEST(ControllerKeys, RepeatedPressIsSentButReleasedOnce) {
  Controlling t;
  auto& c = *t.rig.c;
  c.OnKey(K(kA), true);
  c.OnKey(K(kA), true);
  c.OnKey(K(kB), true);
  c.OnKey(K(kB), false);
  c.ReturnHome();
  EXPECT_EQ(t.p.sink->Take(), (Lines{"key 0x070004 down", "key 0x070004 down", "key 0x070005 down", "key 0x070005 up",
                                     "key 0x070004 up", "leave"}));
}

TEST(ControllerKeys, KeyWithoutUsageTravelsUnderItsOwnIdentity) {
  Controlling t;
  auto& c = *t.rig.c;
  const input::Key vk_only{.usage = 0, .win_vk = 0x15, .win_scan = 0};
  EXPECT_TRUE(c.OnKey(vk_only, true));
  c.ReturnHome();
  EXPECT_EQ(t.p.sink->Take(), (Lines{"key 0x000000/0x15/0x0000 down", "key 0x000000/0x15/0x0000 up", "leave"}));
  EXPECT_TRUE(c.OnKey(vk_only, false));
}

TEST(ControllerKeys, KeyWithNoCodesIsSwallowedOnlyWhileControlling) {
  Rig rig;
  Peer p = rig.Add({});
  EXPECT_FALSE(rig.c->OnKey(input::Key{}, true));
  ASSERT_TRUE(rig.c->OnMouseMove(1919, 540));
  p.sink->Clear();
  EXPECT_TRUE(rig.c->OnKey(input::Key{}, true));
  EXPECT_TRUE(p.sink->Lines().empty());
}

TEST(ControllerKeys, KeyMapperAppliesToPressesAndToReleasesWhenGoingHome) {
  Controlling t({.map_key = core::NewKeyMapper({.self_mac = false, .peer_mac = true, .swap_ctrl_cmd = true})});
  auto& c = *t.rig.c;
  c.OnKey(input::Key{.usage = kLCtrl, .win_vk = 0xA2, .win_scan = 0x1D}, true);
  c.OnKey(K(kA), true);
  c.OnKey(K(kA), false);
  c.ReturnHome();
  EXPECT_EQ(t.p.sink->Take(),
            (Lines{"key 0x0700e3 down", "key 0x070004 down", "key 0x070004 up", "key 0x0700e3 up", "leave"}));
}

TEST(ControllerKeys, LocalKeyFilterKeepsPressAndReleaseFromHere) {
  Rig rig;
  std::vector<std::string> asked;
  rig.c->SetLocalKeyFilter([&](const input::Key& k, bool ctrl, bool meta) {
    asked.push_back(base::Sprintf("%x %t %t", k.usage, ctrl, meta));
    return k.usage == 0x70019;  // V
  });
  EXPECT_FALSE(rig.c->OnKey(K(kLCtrl), true));  // asked too
  EXPECT_TRUE(rig.c->OnKey(K(0x70019), true));
  EXPECT_TRUE(rig.c->OnKey(K(0x70019), false));
  EXPECT_FALSE(rig.c->OnKey(K(kLCtrl), false));
  EXPECT_EQ(asked, (Lines{"700e0 true false", "70019 true false"}));
  rig.c->SetLocalKeyFilter(nullptr);
  EXPECT_FALSE(rig.c->OnKey(K(0x70019), true));
}

TEST(ControllerKeys, PrintScreenDecisionsAreTraced) {
  Rig rig;
  TraceLog trace;
  rig.c->SetKeyTrace(trace.Fn());
  Peer p = rig.Add({.name = "mac"});
  rig.c->OnKey(K(kPrtSc), true);
  rig.c->OnKey(K(kPrtSc), true);  // auto-repeat: no reason, no trace
  rig.c->OnKey(K(kPrtSc), false);
  rig.c->OnKey(K(kA), true);  // other keys are not traced
  rig.c->OnKey(K(kA), false);
  ASSERT_TRUE(rig.c->OnMouseMove(1919, 540));
  rig.c->OnKey(K(kPrtSc), true);
  rig.c->OnKey(K(kPrtSc), true);
  rig.c->OnKey(K(kLCtrl), true);
  rig.c->OnKey(K(kF12), true);
  rig.c->OnKey(K(kPrtSc), false);
  EXPECT_EQ(trace.Take(), (Lines{"PrtSc 누름: 이 PC로 전달", "PrtSc 뗌: 이 PC로 전달", "PrtSc 누름: 'mac'(으)로 보냄",
                                 "PrtSc 뗌: 다른 곳에서 처리한 키의 뗌이라 버림"}));
}

TEST(ControllerKeys, DebugLogTraceAcceptsEveryDecision) {
  // Before the log starts, debug lines are dropped; nothing may break.
  Rig rig;
  rig.c->SetKeyTrace(core::DebugLogTrace());
  EXPECT_FALSE(rig.c->OnKey(K(kPrtSc), true));
  EXPECT_FALSE(rig.c->OnKey(K(kPrtSc), false));
}

TEST(ControllerKeys, ButtonPressedOnThePeerIsReleasedThere) {
  Controlling t;
  auto& c = *t.rig.c;
  EXPECT_TRUE(c.OnMouseButton(input::Button::Left, true));
  EXPECT_EQ(c.LocalButtons(), 2u);
  c.OnKey(K(kLCtrl), true);
  c.OnKey(K(kF12), true);
  EXPECT_FALSE(c.Remote());
  EXPECT_EQ(t.p.sink->Take(), (Lines{"button 1 down", "key 0x0700e0 down", "key 0x0700e0 up", "leave"}));
  EXPECT_TRUE(c.OnMouseButton(input::Button::Left, false));
  EXPECT_EQ(c.LocalButtons(), 0u);
  // The next click is local.
  EXPECT_FALSE(c.OnMouseButton(input::Button::Left, true));
  EXPECT_FALSE(c.OnMouseButton(input::Button::Left, false));
}

TEST(ControllerKeys, MissedReleaseOfAPeerButtonDoesNotEatTheNextLocalClick) {
  Controlling t;
  auto& c = *t.rig.c;
  EXPECT_TRUE(c.OnMouseButton(input::Button::Right, true));
  c.ReturnHome();
  // The capture lost the release; the next local click must reach the
  // desktop whole, or the button stays down here.
  EXPECT_FALSE(c.OnMouseButton(input::Button::Right, true));
  EXPECT_FALSE(c.OnMouseButton(input::Button::Right, false));
}

TEST(ControllerKeys, ButtonsAndWheelGoToTheActivePeer) {
  Rig rig;
  Peer p = rig.Add({});
  EXPECT_FALSE(rig.c->OnWheel(0, 120));
  EXPECT_FALSE(rig.c->OnMouseButton(input::Button::Middle, true));
  EXPECT_FALSE(rig.c->OnMouseButton(input::Button::Middle, false));
  EXPECT_TRUE(p.sink->Lines().empty());
  ASSERT_TRUE(rig.c->OnMouseMove(1919, 540));
  p.sink->Clear();
  EXPECT_TRUE(rig.c->OnWheel(-120, 240));
  EXPECT_TRUE(rig.c->OnMouseButton(input::Button::X2, true));
  EXPECT_TRUE(rig.c->OnMouseButton(input::Button::X2, false));
  EXPECT_TRUE(rig.c->OnMouseButton(static_cast<input::Button>(200), true));  // unknown: still sent
  EXPECT_EQ(p.sink->Take(), (Lines{"wheel -120,240", "button 5 down", "button 5 up", "button 200 down"}));
}

TEST(ControllerKeys, ModifierStateSurvivesSwallowedEvents) {
  // Ctrl is pressed on the peer, control comes home, and Ctrl's release is
  // swallowed: the hotkey must still see Ctrl as up afterwards.
  Controlling t;
  auto& c = *t.rig.c;
  c.OnKey(K(kLCtrl), true);
  c.ReturnHome();
  EXPECT_TRUE(c.OnKey(K(kLCtrl), false));
  ASSERT_TRUE(c.OnMouseMove(1919, 540));
  t.p.sink->Clear();
  EXPECT_TRUE(c.OnKey(K(kF12), true));
  EXPECT_TRUE(c.Remote());
  EXPECT_EQ(t.p.sink->Take(), Lines{"key 0x070045 down"});
}

}  // namespace
}  // namespace coretest
