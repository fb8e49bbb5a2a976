// Monitor arrangement asked of this computer and of a linked one, over a
// real link between two nodes: the checks on the asking side, the notice,
// the work and the failure answer on the asked side, and the new monitor
// list that reaches the asker afterwards.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "app/harness.h"
#include "geom/layout.h"

namespace app {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// A computer's monitors that arrangement changes, with every list of moves
// it was given.
class FakeDesk {
 public:
  geom::Desktop Get() {
    std::lock_guard lock(mu_);
    return desk_;
  }
  base::Result<void> Arrange(const std::vector<geom::MonitorMove>& moves) {
    std::lock_guard lock(mu_);
    asked_.push_back(moves);
    if (!fail_.empty()) return base::Fail(base::Error(fail_));
    auto next = desk_.Rearrange(moves);
    if (!next) return base::Fail(next.error());
    desk_ = *next;
    return {};
  }
  std::vector<std::vector<geom::MonitorMove>> Asked() {
    std::lock_guard lock(mu_);
    return asked_;
  }
  void FailWith(std::string text) {
    std::lock_guard lock(mu_);
    fail_ = std::move(text);
  }
  // The node's monitor poller has read its first list: a change from now on
  // is one it can notice.
  bool Polling() const { return polling_.load(); }
  // Binds the desk into a node's options; the poller looks only when poked.
  std::function<void(settings::Options&)> Bind(bool arrange = true) {
    return [this, arrange](settings::Options& o) {
      Fake(o).monitors = [this] { return Get(); };
      // Only the poller asks, right after it read its first list.
      Fake(o).display_asleep = [this] {
        polling_.store(true);
        return false;
      };
      if (arrange) Fake(o).arrange_monitors = [this](const std::vector<geom::MonitorMove>& m) { return Arrange(m); };
      o.Timing.monitor_poll = 1h;
      o.Timing.monitor_poke = 0ms;
    };
  }

 private:
  std::mutex mu_;
  geom::Desktop desk_{{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};  // Guarded by mu_.
  std::vector<std::vector<geom::MonitorMove>> asked_;              // Guarded by mu_.
  std::string fail_;                                               // Guarded by mu_.
  std::atomic<bool> polling_{false};
};

// The error text of a result, or "ok".
std::string errText(const base::Result<void>& r) { return r ? "ok" : r.error().Text(); }

// The secondary monitor moves from the right of the primary to its left.
const std::vector<geom::MonitorMove> kToTheLeft = {{{1920, 0, 1280, 1024}, -1280, 0}};
const geom::Desktop kMoved{{0, 0, 1920, 1080}, {-1280, 0, 1280, 1024}};

TEST(Arrange, APeerMovesItsMonitorsAndTheNewListComesBack) {
  Lines lines;
  FakeDesk desk_a, desk_b;
  TestNode a("PC-A", kIdA, desk_a.Bind()), b("PC-B", kIdB, desk_b.Bind());
  ASSERT_TRUE(a.node && b.node) << a.error << b.error;
  a.Dial(b);
  ASSERT_TRUE(Linked(a, b));
  ASSERT_TRUE(Eventually([&] { return desk_b.Polling(); }));

  ASSERT_TRUE(a.node->Arrange().ArrangeMonitors(b.node->ID(), kToTheLeft));
  ASSERT_TRUE(Eventually([&] { return desk_b.Asked().size() == 1; }));
  EXPECT_EQ(desk_b.Asked()[0], kToTheLeft);
  // B's poller looked at once and told A.
  ASSERT_TRUE(lines.WaitFor(i18n::Tf("'%s'의 모니터 구성이 변경되었습니다.", "PC-B")));
  EXPECT_EQ(a.LinkTo(b)->Peer().Desk(), kMoved);
  EXPECT_TRUE(desk_a.Asked().empty());
}

TEST(Arrange, ThisComputerByEmptyOrOwnID) {
  for (const bool own_id : {false, true}) {
    SCOPED_TRACE(own_id ? "own id" : "empty id");
    Lines lines;
    FakeDesk desk;
    TestNode a("PC-A", kIdA, desk.Bind());
    ASSERT_TRUE(a.node) << a.error;
    ASSERT_TRUE(Eventually([&] { return desk.Polling(); }));
    ASSERT_TRUE(a.node->Arrange().ArrangeMonitors(own_id ? a.node->ID() : "", kToTheLeft));
    EXPECT_EQ(desk.Asked(), (std::vector<std::vector<geom::MonitorMove>>{kToTheLeft}));
    // The poller, which otherwise waits an hour, looked again at once.
    EXPECT_TRUE(lines.WaitFor(i18n::Tf("이 PC의 모니터 구성이 변경되었습니다.")));

    // A move the current list cannot take is refused before the platform
    // is asked.
    auto stale = a.node->Arrange().ArrangeMonitors("", kToTheLeft);
    ASSERT_FALSE(stale);
    EXPECT_TRUE(stale.error().Is(geom::kErrLayoutChanged));
    EXPECT_EQ(desk.Asked().size(), 1u);
  }
  TestNode bare("PC-C", kIdB);
  ASSERT_TRUE(bare.node) << bare.error;
  auto none = bare.node->Arrange().ArrangeMonitors("", kToTheLeft);
  EXPECT_EQ(errText(none), i18n::T("이 컴퓨터에서는 모니터 위치를 바꿀 수 없습니다"));
}

TEST(Arrange, TheAskingSideRefusesWhatThePeerCannotTake) {
  FakeDesk desk_b;
  TestNode a("PC-A", kIdA);
  // B cannot arrange: its introduction says so.
  TestNode b("PC-B", kIdB, desk_b.Bind(false));
  ASSERT_TRUE(a.node && b.node) << a.error << b.error;
  EXPECT_EQ(errText(a.node->Arrange().ArrangeMonitors(b.node->ID(), kToTheLeft)), i18n::T("연결되어 있지 않습니다"));
  a.Dial(b);
  ASSERT_TRUE(Linked(a, b));
  EXPECT_EQ(errText(a.node->Arrange().ArrangeMonitors(b.node->ID(), kToTheLeft)),
            i18n::Tf("'%s'의 KestrelPass를 새 버전으로 업데이트해야 모니터 위치를 바꿀 수 있습니다", "PC-B"));

  // C arranges but lets no one control it.
  FakeDesk desk_c;
  TestNode c("PC-C", "cccccccccccccccc", desk_c.Bind());
  ASSERT_TRUE(c.node) << c.error;
  c.node->SetAllowRemote(false);
  a.Dial(c);
  ASSERT_TRUE(Linked(a, c));
  EXPECT_EQ(errText(a.node->Arrange().ArrangeMonitors(c.node->ID(), kToTheLeft)),
            i18n::Tf("'%s'에서 제어를 허용하지 않아 모니터 위치를 바꿀 수 없습니다", "PC-C"));

  // D takes control, but the moves do not fit the monitors it announced.
  FakeDesk desk_d;
  TestNode d("PC-D", "dddddddddddddddd", desk_d.Bind());
  ASSERT_TRUE(d.node) << d.error;
  a.Dial(d);
  ASSERT_TRUE(Linked(a, d));
  const std::vector<geom::MonitorMove> unknown = {{{1920, 0, 1280, 800}, -1280, 0}};
  auto refused = a.node->Arrange().ArrangeMonitors(d.node->ID(), unknown);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(geom::kErrLayoutChanged));

  // Nothing was sent: a request queued after these reaches D first.
  ASSERT_TRUE(a.node->Arrange().ArrangeMonitors(d.node->ID(), kToTheLeft));
  ASSERT_TRUE(Eventually([&] { return !desk_d.Asked().empty(); }));
  EXPECT_EQ(desk_d.Asked(), (std::vector<std::vector<geom::MonitorMove>>{kToTheLeft}));
  EXPECT_TRUE(desk_c.Asked().empty());
}

TEST(Arrange, TheAskedPeerAnswersOnlyWhenItFails) {
  Lines lines;
  FakeDesk desk_b;
  TestNode a("PC-A", kIdA), b("PC-B", kIdB, desk_b.Bind());
  ASSERT_TRUE(a.node && b.node) << a.error << b.error;
  a.Dial(b);
  ASSERT_TRUE(Linked(a, b));
  const std::string failed = "✖ '%s'의 모니터 위치를 바꾸지 못했습니다: %s";

  // The platform's own failure text travels back.
  desk_b.FailWith("xrandr: cannot find crtc");
  ASSERT_TRUE(a.node->Arrange().ArrangeMonitors(b.node->ID(), kToTheLeft));
  EXPECT_TRUE(lines.WaitFor(i18n::Tf(failed, "PC-B", "xrandr: cannot find crtc")));

  // B stops letting others control it after A learned it did: B answers
  // every request with its refusal, without trying.
  b.node->SetAllowRemote(false);
  ASSERT_TRUE(a.node->Arrange().ArrangeMonitors(b.node->ID(), kToTheLeft));
  EXPECT_TRUE(lines.WaitFor(i18n::Tf(failed, "PC-B", i18n::T("제어를 허용하지 않습니다"))));
  EXPECT_EQ(desk_b.Asked().size(), 1u);
}

}  // namespace
}  // namespace app
