// The hook runner and the hook watchdog.
#include "app/health/hook_watchdog.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

#include "base/task.h"
#include "term/term.h"

namespace app::health {

namespace {

int64_t nanos(base::Duration d) { return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count(); }

// The pointer counts as moved by hand only when no local event came for this
// long, and nothing was injected for the second span.
constexpr base::Duration kInputQuiet = std::chrono::seconds(2);
constexpr base::Duration kInjectQuiet = std::chrono::seconds(3);
// Suspect ticks in a row that make a restart.
constexpr int kSuspectLimit = 2;

}  // namespace

HookWatchdog::Verdict HookWatchdog::Step(const Tick& t) {
  Verdict v;
  v.restarts = restarts_;
  if (!t.pos_ok) return v;
  if (!t.trusted) {
    // Without the permission the capture cannot see anything; the permission
    // watch restarts it once the permission comes.
    suspect_ = 0;
    last_x_ = t.x;
    last_y_ = t.y;
    return v;
  }
  const bool moved = t.x != last_x_ || t.y != last_y_;
  const bool input_quiet = t.last_input == 0 || t.now - t.last_input > nanos(kInputQuiet);
  const bool inject_quiet = t.last_inject == 0 || t.now - t.last_inject >= nanos(kInjectQuiet);
  if (moved && input_quiet && inject_quiet && !t.controlling) {
    ++suspect_;
  } else {
    suspect_ = 0;
  }
  last_x_ = t.x;
  last_y_ = t.y;
  if (suspect_ < kSuspectLimit) return v;
  suspect_ = 0;
  v.restart = true;
  v.restarts = ++restarts_;
  if (restarts_ == 1) {
    // The Windows hooks see what other programs inject; an X11 capture
    // leaves out everything injected through XTest, so there a pointer
    // moved by xdotool or a remote-desktop server looks just like a capture
    // that stopped. The line says what was seen and that possible cause.
    v.notice = os_ == "windows" ? i18n::Key("⚠ 입력 감지가 다시 시작되었습니다.")
                                : i18n::Key(
                                      "⚠ 이 PC의 입력으로 감지된 것 없이 포인터가 움직여 입력 감지를 다시 "
                                      "시작했습니다. 다른 프로그램이 XTest로 넣은 입력(xdotool, x11vnc 같은 원격 "
                                      "데스크톱 서버)은 사용자의 입력으로 치지 않으므로, 그 입력으로는 포인터가 "
                                      "다른 PC로 넘어가지 않습니다.");
  } else if (restarts_ == 3 && os_ == "windows") {
    v.notice = i18n::Key("⚠ 입력 감지가 반복해서 중지되었습니다. 관리자 권한으로 실행하세요.");
  }
  return v;
}

void WatchHookLoop(std::stop_token ctx, const WatchDeps& deps) {
  if (!deps.cursor_pos) return;
  base::Clock& clock = deps.clock != nullptr ? *deps.clock : base::RealClock();
  auto [x0, y0, ok0] = deps.cursor_pos();
  HookWatchdog dog(deps.os, ok0 ? x0 : 0, ok0 ? y0 : 0);
  // Without a first reading the first position read becomes the reference.
  bool have_ref = ok0;
  while (clock.Sleep(ctx, deps.every)) {
    auto [x, y, ok] = deps.cursor_pos();
    if (ok && !have_ref) {
      dog = HookWatchdog(deps.os, x, y);
      have_ref = true;
      continue;
    }
    HookWatchdog::Tick t;
    t.now = clock.UnixNano();
    t.x = x;
    t.y = y;
    t.pos_ok = ok;
    t.trusted = !deps.trusted || deps.trusted();
    t.last_input = deps.last_input ? deps.last_input() : 0;
    t.last_inject = deps.last_inject != nullptr ? deps.last_inject->load() : 0;
    t.controlling = deps.controlling && deps.controlling();
    const HookWatchdog::Verdict v = dog.Step(t);
    if (!v.restart) continue;
    if (deps.stalled != nullptr) deps.stalled->store(v.restarts);
    if (!v.notice.empty()) term::Printf(v.notice);
    if (deps.restart != nullptr) deps.restart->TrySend(true);
  }
}

void RunHookLoop(std::stop_token ctx, const HookDeps& deps) {
  bool reported = false;
  // Fired by the run's end, and by the capture task when it has a result, so
  // one wait on the restart queue sees all three.
  while (!ctx.stop_requested()) {
    auto results = std::make_shared<base::Queue<base::Result<void>>>(1);
    std::stop_source capture_stop;
    std::stop_source wake;
    std::stop_callback on_cancel(ctx, [&wake] { wake.request_stop(); });
    std::optional<base::TaskGroup> task;
    task.emplace();
    auto started = task->Go("capture", [&deps, results, &wake, token = capture_stop.get_token()](std::stop_token) {
      base::Result<void> r = deps.run_hooks(*deps.handler, token);
      results->TrySend(std::move(r));
      wake.request_stop();
    });
    if (!started) {
      results->TrySend(base::Fail(started.error()));
      wake.request_stop();
    }

    std::optional<bool> req = deps.restart->Recv(wake.get_token());
    if (req || ctx.stop_requested()) {
      // A restart or the end: stop the capture and wait for it.
      capture_stop.request_stop();
      (void)results->Recv({});
      task.reset();
      if (ctx.stop_requested()) return;
      continue;
    }
    std::optional<base::Result<void>> r = results->Recv({});
    task.reset();
    if (r && !*r) {
      if (deps.set_error) deps.set_error(r->error().Text());
      if (!reported) {
        term::Printf("⚠ 이 PC의 입력을 감지할 수 없습니다: %v", r->error());
        reported = true;
      }
    }
    // The capture has ended: it runs again only when asked.
    if (!deps.restart->Recv(ctx)) return;
    if (deps.set_error) deps.set_error("");
  }
}

}  // namespace app::health
