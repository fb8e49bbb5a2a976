// The status texts, the hook watchdog's decisions and the hook runner.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/harness.h"
#include "app/health/hook_watchdog.h"
#include "app/node.h"
#include "base/clock.h"
#include "fakes/fake_capture.h"
#include "i18n/i18n.h"

namespace app {
namespace {

using namespace std::chrono_literals;
using testing::Eventually;

constexpr int64_t kSec = 1'000'000'000;

TEST(LatencyText, Bands) {
  struct Case {
    std::chrono::microseconds d;
    std::string want;
  } cases[] = {
      {1500us, i18n::Tf("%.1fms — 아주 좋음", 1.5)},
      {2000us, i18n::Tf("%.1fms — 좋음", 2.0)},
      {9999us, i18n::Tf("%.1fms — 좋음", 9.999)},
      {10ms, i18n::Tf("%.1fms — 보통 (유선 연결이면 더 빨라집니다)", 10.0)},
      {30ms, i18n::Tf("%.0fms — 느림 (Wi-Fi 상태를 확인하거나 유선으로 연결하세요)", 30.0)},
  };
  for (const auto& c : cases) EXPECT_EQ(settings::LatencyText(c.d), c.want) << c.d.count();
  EXPECT_NE(settings::LatencyText(30ms).find("30ms"), std::string::npos);
}

// ---- The watchdog's conditions, one table. Ticks are one second apart; the
// pointer starts at (0, 0).
TEST(HookWatchdog, Conditions) {
  struct T {
    int32_t x;
    bool ok = true;
    bool trusted = true;
    int64_t input_ago = -1;   // nanoseconds before the tick; -1: never
    int64_t inject_ago = -1;  // the same for the last injection
    bool controlling = false;
  };
  struct Case {
    const char* what;
    const char* os;
    std::vector<T> ticks;
    std::vector<int> restart_at;  // indexes of ticks that restart
  } cases[] = {
      {"silent capture while the pointer moves", "linux", {{1}, {2}}, {1}},
      {"one moved tick is not enough", "linux", {{1}, {1}, {2}}, {}},
      {"still pointer", "linux", {{0}, {0}, {0}}, {}},
      {"local input 1 s ago", "linux", {{1, true, true, kSec}, {2, true, true, kSec}}, {}},
      {"local input exactly 2 s ago is recent", "linux", {{1, true, true, 2 * kSec}, {2, true, true, 2 * kSec}}, {}},
      {"local input just over 2 s ago", "linux", {{1, true, true, 2 * kSec + 1}, {2, true, true, 2 * kSec + 1}}, {1}},
      {"injected 2.9 s ago", "linux", {{1, true, true, -1, 29 * kSec / 10}, {2, true, true, -1, 29 * kSec / 10}}, {}},
      {"injected exactly 3 s ago", "linux", {{1, true, true, -1, 3 * kSec}, {2, true, true, -1, 3 * kSec}}, {1}},
      {"controlling a peer", "linux", {{1, true, true, -1, -1, true}, {2, true, true, -1, -1, true}}, {}},
      {"unreadable position keeps the count", "linux", {{1}, {5, false}, {2}}, {2}},
      {"no permission resets the count", "linux", {{1}, {2, true, false}, {3}, {4}}, {3}},
      {"count starts again after a restart", "linux", {{1}, {2}, {3}, {4}, {5}}, {1, 3}},
  };
  for (const auto& c : cases) {
    health::HookWatchdog dog(c.os, 0, 0);
    const int64_t base = 1'700'000'000 * kSec;
    for (size_t i = 0; i < c.ticks.size(); ++i) {
      const T& t = c.ticks[i];
      health::HookWatchdog::Tick tick;
      tick.now = base + static_cast<int64_t>(i) * kSec;
      tick.x = t.x;
      tick.y = 0;
      tick.pos_ok = t.ok;
      tick.trusted = t.trusted;
      tick.last_input = t.input_ago < 0 ? 0 : tick.now - t.input_ago;
      tick.last_inject = t.inject_ago < 0 ? 0 : tick.now - t.inject_ago;
      tick.controlling = t.controlling;
      const bool want = std::find(c.restart_at.begin(), c.restart_at.end(), static_cast<int>(i)) != c.restart_at.end();
      EXPECT_EQ(dog.Step(tick).restart, want) << c.what << " tick " << i;
    }
  }
}

// What the first restart says on Linux, where the X11 capture leaves out
// what other programs inject through XTest.
constexpr std::string_view kLinuxRestarted =
    "⚠ 이 PC의 입력으로 감지된 것 없이 포인터가 움직여 입력 감지를 다시 시작했습니다. 다른 프로그램이 XTest로 넣은 "
    "입력(xdotool, x11vnc 같은 원격 데스크톱 서버)은 사용자의 입력으로 치지 않으므로, 그 입력으로는 포인터가 다른 "
    "PC로 넘어가지 않습니다.";

TEST(HookWatchdog, NoticesAtFirstRestartAndThirdOnWindows) {
  for (const char* os : {"linux", "windows"}) {
    health::HookWatchdog dog(os, 0, 0);
    std::vector<std::string_view> notices;
    for (int i = 1; i <= 8; ++i) {
      health::HookWatchdog::Tick t;
      t.now = i * kSec;
      t.x = i;
      t.pos_ok = true;
      auto v = dog.Step(t);
      if (v.restart) notices.push_back(v.notice);
    }
    ASSERT_EQ(notices.size(), 4u) << os;
    EXPECT_EQ(notices[0],
              std::string(os) == "windows" ? std::string_view("⚠ 입력 감지가 다시 시작되었습니다.") : kLinuxRestarted);
    EXPECT_TRUE(notices[1].empty());
    EXPECT_EQ(notices[2], std::string(os) == "windows"
                              ? std::string_view("⚠ 입력 감지가 반복해서 중지되었습니다. 관리자 권한으로 실행하세요.")
                              : std::string_view());
    EXPECT_TRUE(notices[3].empty());
  }
}

TEST(HookWatchdog, LoopOnAFakeClockRequestsOneRestartAndCounts) {
  testing::Output out;
  base::FakeClock clock;
  std::atomic<int32_t> x{0};
  std::atomic<int64_t> inject{0}, stalled{0};
  base::Queue<bool> restart(1);
  health::WatchDeps deps;
  deps.cursor_pos = [&] { return std::tuple<int32_t, int32_t, bool>{x.load(), 0, true}; };
  deps.last_input = [] { return int64_t{0}; };
  deps.controlling = [] { return false; };
  deps.last_inject = &inject;
  deps.stalled = &stalled;
  deps.restart = &restart;
  deps.os = "linux";
  deps.clock = &clock;
  std::stop_source stop;
  std::jthread loop([&] { health::WatchHookLoop(stop.get_token(), deps); });
  // The pointer moves on every tick, as if another program moved it.
  for (int i = 1; i <= 4; ++i) {
    clock.AwaitSleepers(1);
    x.store(i * 10);
    clock.Advance(1s);
  }
  clock.AwaitSleepers(1);
  // Two restarts were asked for; the queue holds one, a second is dropped.
  EXPECT_EQ(stalled.load(), 2);
  EXPECT_EQ(restart.Len(), 1u);
  // Injected movement never counts.
  inject.store(clock.UnixNano());
  for (int i = 5; i <= 7; ++i) {
    x.store(i * 10);
    inject.store(clock.UnixNano());
    clock.Advance(1s);
    clock.AwaitSleepers(1);
  }
  EXPECT_EQ(stalled.load(), 2);
  stop.request_stop();
  loop.join();
  const std::string text = out.Text();
  const std::string notice(i18n::T(kLinuxRestarted));
  EXPECT_EQ(text.find(notice), text.rfind(notice)) << text;
  EXPECT_NE(text.find(notice), std::string::npos) << text;
}

// A scripted capture: each run answers from the script, or runs until it is
// stopped when the script says so.
struct ScriptedHooks {
  std::mutex mu;
  std::vector<bool> fail;  // per run: fail at once, else run until stopped
  std::atomic<int> runs{0};
  std::atomic<int> running{0};

  base::Result<void> Run(std::stop_token stop) {
    bool fails = true;
    {
      std::lock_guard lock(mu);
      const size_t i = static_cast<size_t>(runs.load());
      fails = i < fail.size() ? fail[i] : true;
    }
    ++runs;
    if (fails) return base::Fail(base::Error("no capture"));
    ++running;
    base::SleepCtx(stop, std::chrono::hours(1));
    --running;
    return {};
  }
};

TEST(HookRunner, FailurePrintedOnceAndRestartedOnlyOnRequest) {
  testing::Output out;
  ScriptedHooks hooks;
  hooks.fail = {true, true, false};
  base::Queue<bool> restart(1);
  std::mutex err_mu;
  std::vector<std::string> errors;
  struct NullHandler final : input::Handler {
    bool OnMouseMove(std::int32_t, std::int32_t) override { return false; }
    bool OnMouseButton(input::Button, bool) override { return false; }
    bool OnWheel(std::int32_t, std::int32_t) override { return false; }
    bool OnKey(const input::Key&, bool) override { return false; }
  } handler;
  health::HookDeps deps;
  deps.run_hooks = [&](input::Handler&, std::stop_token st) { return hooks.Run(st); };
  deps.handler = &handler;
  deps.restart = &restart;
  deps.set_error = [&](std::string e) {
    std::lock_guard lock(err_mu);
    errors.push_back(std::move(e));
  };
  auto errs = [&] {
    std::lock_guard lock(err_mu);
    return errors;
  };
  std::stop_source stop;
  std::jthread loop([&] { health::RunHookLoop(stop.get_token(), deps); });

  ASSERT_TRUE(Eventually([&] { return errs().size() == 1; }));
  // It stays stopped: no retry on its own (a retry that never comes leaves
  // no mark to wait for).
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(hooks.runs.load(), 1);
  const std::string warning = i18n::Tf("⚠ 이 PC의 입력을 감지할 수 없습니다: %v", "no capture");
  EXPECT_TRUE(out.WaitFor(warning));

  ASSERT_TRUE(restart.TrySend(true));
  ASSERT_TRUE(Eventually([&] { return errs().size() == 3; }));
  EXPECT_EQ(errs(), (std::vector<std::string>{"no capture", "", "no capture"}));
  EXPECT_EQ(hooks.runs.load(), 2);

  // The third run works; a restart request stops it and starts it again.
  ASSERT_TRUE(restart.TrySend(true));
  ASSERT_TRUE(Eventually([&] { return hooks.running.load() == 1; }));
  ASSERT_TRUE(restart.TrySend(true));
  ASSERT_TRUE(Eventually([&] { return hooks.runs.load() == 4; }));
  stop.request_stop();
  loop.join();
  EXPECT_EQ(hooks.running.load(), 0);
  const std::string text = out.Text();
  EXPECT_EQ(text.find(warning), text.rfind(warning)) << text;
}

// ---- On a node: the hook runner's error text.

TEST(NodeHealth, CaptureErrorIsKeptUntilARestart) {
  std::atomic<int> runs{0};
  testing::TestNode n("n", "id-n", [&](settings::Options& o) {
    o.Capture = std::make_shared<fakes::FakeCapture>([&](input::Handler&, std::stop_token st) -> base::Result<void> {
      if (runs.fetch_add(1) == 0) return base::Fail(base::Error("grab failed"));
      base::SleepCtx(st, std::chrono::hours(1));
      return {};
    });
  });
  ASSERT_TRUE(n.node) << n.error;
  ASSERT_TRUE(Eventually([&] { return n.node->Health().LastError() == "grab failed"; }));
  n.node->Health().Restart();
  ASSERT_TRUE(Eventually([&] { return runs.load() == 2 && n.node->Health().LastError().empty(); }));
}

TEST(NodeHealth, PermissionWatchWaitsThenTellsPeersAndRestartsTheCapture) {
  testing::Output out;
  std::atomic<bool> trusted{false};
  std::atomic<int> runs{0};
  testing::TestNode b("beta", "id-b");
  testing::TestNode a("alpha", "id-a", [&](settings::Options& o) {
    testing::Fake(o).trusted = [&] { return trusted.load(); };
    o.Capture = std::make_shared<fakes::FakeCapture>([&](input::Handler&, std::stop_token st) -> base::Result<void> {
      ++runs;
      base::SleepCtx(st, std::chrono::hours(1));
      return {};
    });
  });
  ASSERT_TRUE(a.node && b.node);
  a.Dial(b);
  ASSERT_TRUE(testing::Linked(a, b));
  EXPECT_TRUE(out.WaitFor(std::string(i18n::T("⚠ 손쉬운 사용 권한이 필요합니다."))));
  ASSERT_TRUE(Eventually([&] { return runs.load() == 1; }));
  // The peer learns that this computer takes input again.
  b.node->Ctrl().SetAcceptInput(b.LinkTo(a)->Remote(), false);
  trusted.store(true);
  EXPECT_TRUE(out.WaitFor(std::string(i18n::T("✔ 손쉬운 사용 권한이 확인되었습니다."))));
  EXPECT_TRUE(Eventually([&] { return runs.load() == 2; }));
  EXPECT_TRUE(Eventually([&] {
    for (const auto& r : b.node->Ctrl().Status().remotes) {
      if (r.name == "alpha") return r.accept_input;
    }
    return false;
  }));
}

}  // namespace
}  // namespace app
