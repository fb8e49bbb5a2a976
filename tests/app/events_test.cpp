// The event printer: what each Controller event prints or sends.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "app/link/link_table.h"
#include "app/node.h"
#include "harness.h"

namespace app {
namespace {

using testing::Eventually;

core::Event event(core::EventKind kind, std::string name = "", std::string id = "") {
  core::Event ev;
  ev.kind = kind;
  ev.name = std::move(name);
  ev.id = std::move(id);
  return ev;
}

TEST(EventPrinter, AutoSideIsSavedAsTheUsersChoiceWithThePicture) {
  testing::Output out;
  testing::TestNode b("beta", "id-b");
  testing::TestNode a("alpha", "id-a");
  ASSERT_TRUE(a.node && b.node);
  a.Dial(b);
  ASSERT_TRUE(testing::Linked(a, b));
  core::Event ev = event(core::EvAutoSide, "beta");
  ev.side = geom::Left;
  a.node->HandleEvent(ev);
  EXPECT_EQ(a.Layout("beta"), "left");
  bool user_set = false;
  a.cfg->Read([&](const config::Config& c) { user_set = c.layout_set.count("beta") && c.layout_set.at("beta"); });
  EXPECT_TRUE(user_set);
  EXPECT_TRUE(Eventually([&] { return b.Layout("alpha") == "right"; }));
  const std::string text = out.Text();
  EXPECT_NE(text.find(i18n::Tf("'%s'의 위치가 %s(으)로 설정되었습니다.", "beta", geom::Place{geom::Left}.Beside())),
            std::string::npos);
  const auto picture = a.node->Status().LayoutPicture();
  ASSERT_FALSE(picture.empty());
  std::string block;
  for (const auto& l : picture) block += "  " + l + "\n";
  EXPECT_NE(text.find(block), std::string::npos) << text;
  EXPECT_NE(block.find("beta <== "), std::string::npos) << block;
}

// A linked peer first gets a guessed side. Pushing against that edge enters
// it only after a push of the usual length, and from then on the status and
// the layout picture show the side the push chose.
TEST(ConsoleStatus, PlaceChosenByPushingIsShown) {
  testing::Output out;
  testing::TestNode b("beta", "id-b");
  testing::TestNode a("alpha", "id-a");
  ASSERT_TRUE(a.node && b.node);
  a.Dial(b);
  ASSERT_TRUE(testing::Linked(a, b));
  // The two nodes agree on guessed sides for each other.
  ASSERT_TRUE(Eventually([&] {
    const std::string mine = a.Layout("beta"), theirs = b.Layout("alpha");
    return (mine == "left" && theirs == "right") || (mine == "right" && theirs == "left");
  }));
  testing::Barrier(b, a);
  core::Controller& ctrl = a.node->Ctrl();
  auto guessed = ctrl.Status().remotes;
  ASSERT_EQ(guessed.size(), 1u);
  ASSERT_TRUE(guessed[0].auto_side);
  const geom::Side side = guessed[0].side;
  ASSERT_TRUE(side == geom::Left || side == geom::Right);
  const int x = side == geom::Left ? 0 : 1919;
  EXPECT_FALSE(ctrl.OnMouseMove(x, 540));
  EXPECT_FALSE(ctrl.Remote());
  ASSERT_TRUE(Eventually([&] {
    ctrl.OnMouseMove(x, 540);
    return ctrl.Remote();
  }));
  ASSERT_TRUE(out.WaitFor(i18n::Tf("'%s'의 위치가 %s(으)로 설정되었습니다.", "beta", geom::Place{side}.Beside())));
  ctrl.ReturnHome();
  a.node->Status().PrintStatus();
  const std::string text = out.Text();
  const std::string status = text.substr(text.rfind(i18n::Tf("지금 제어 중인 PC: %s", i18n::T("이 PC"))));
  const std::string row = i18n::Tf("  - %s: %s, ", "beta", geom::Place{side, geom::AlignCenter}.Beside());
  EXPECT_NE(status.find(row), std::string::npos) << status;
  EXPECT_EQ(status.find(i18n::T("위치 아직 정하지 않음(처음 계속 미는 쪽으로 자동 결정)")), std::string::npos)
      << status;
  EXPECT_NE(status.find(side == geom::Left ? "beta <== " : " ==> beta"), std::string::npos) << status;
  bool user_set = false;
  a.cfg->Read([&](const config::Config& c) { user_set = c.layout_set.count("beta") && c.layout_set.at("beta"); });
  EXPECT_TRUE(user_set);
}

TEST(EventPrinter, ConsoleLines) {
  struct Case {
    const char* what;
    bool gui;
    core::Event ev;
    std::string want;    // printed
    std::string absent;  // not printed
  };
  core::Event hint = event(core::EvHint);
  hint.text = "the full hint";
  hint.short_text = "short";
  std::vector<Case> cases{
      {"switched, control characters removed", false, event(core::EvSwitchedRemote, "ev\x1b]0;il\a"),
       i18n::Tf("▶ '%s' 화면으로 이동", "ev]0;il"), "\x1b"},
      {"home", false, event(core::EvSwitchedHome, "x"), std::string(i18n::T("◀ 이 PC로 돌아옴")), ""},
      {"overflow", false, event(core::EvOverflow, "mac"), i18n::Tf("⚠ '%s' 연결이 지연되어 다시 연결합니다.", "mac"),
       ""},
      {"hint on the console: full text", false, hint, "💡 the full hint", "💡 short"},
      {"hint in the window: short text", true, hint, "💡 short", "💡 the full hint"},
  };
  for (const auto& c : cases) {
    testing::Output out;
    testing::TestNode n("n", "id-n", [&](settings::Options& o) { o.GUI = c.gui; });
    ASSERT_TRUE(n.node) << n.error;
    n.node->HandleEvent(c.ev);
    const std::string text = out.Text();
    EXPECT_NE(text.find(c.want), std::string::npos) << c.what << "\n" << text;
    if (!c.absent.empty()) {
      EXPECT_EQ(text.find(c.absent), std::string::npos) << c.what;
    }
  }
}

TEST(EventPrinter, WakeAndDragAskForAPeerWithoutALinkDoNothing) {
  testing::Output out;
  testing::TestNode n("n", "id-n");
  ASSERT_TRUE(n.node);
  const std::string before = out.Text();
  n.node->HandleEvent(event(core::EvWake, "gone", "id-gone"));
  n.node->HandleEvent(event(core::EvDragAsk, "gone", "id-gone"));
  EXPECT_EQ(out.Text(), before);
}

using namespace std::chrono_literals;

int64_t ago(std::chrono::seconds s) {
  return settings::UnixNow() - std::chrono::duration_cast<std::chrono::nanoseconds>(s).count();
}

TEST(KeepAwakeTick, PeerNoticeAgeAndIdleTimeBoundaries) {
  std::atomic<int> stay{0};
  std::mutex mu;
  std::pair<base::Duration, bool> idle{0s, false};
  testing::TestNode b("beta", "id-b");
  testing::TestNode a("alpha", "id-a", [&](settings::Options& o) {
    testing::Fake(o).stay_awake = [&] { ++stay; };
    testing::Fake(o).idle_time = [&] {
      std::lock_guard lock(mu);
      return idle;
    };
    o.Timing.awake_tick = std::chrono::hours(1);
  });
  ASSERT_TRUE(a.node && b.node);
  a.Dial(b);
  ASSERT_TRUE(testing::Linked(a, b));

  // A peer's activity keeps this computer awake for 120 s.
  struct Case {
    std::chrono::seconds age;
    int stays;
  } peer_cases[] = {{100s, 1}, {130s, 0}, {119s, 1}};
  for (const auto& c : peer_cases) {
    stay.store(0);
    a.LinkTo(b)->NotePeerActive(ago(c.age));
    a.node->Awake().Tick();
    EXPECT_EQ(stay.load(), c.stays) << c.age.count();
  }
  a.LinkTo(b)->NotePeerActive(0);

  // Without local input, the system's idle time decides whether the user is
  // active: below 60 s the peers are told.
  struct IdleCase {
    base::Duration idle;
    bool valid;
    bool told;
  } idle_cases[] = {{59s, true, true}, {61s, true, false}, {0s, false, false}, {60s, true, false}};
  for (const auto& c : idle_cases) {
    {
      std::lock_guard lock(mu);
      idle = {c.idle, c.valid};
    }
    b.LinkTo(a)->NotePeerActive(0);
    a.node->Awake().Tick();
    if (c.told) {
      EXPECT_TRUE(Eventually([&] { return b.LinkTo(a)->PeerActive() != 0; })) << c.idle.count();
    } else {
      QuietBarrier(a, b);
      EXPECT_EQ(b.LinkTo(a)->PeerActive(), 0) << c.idle.count();
    }
  }
}

}  // namespace
}  // namespace app
