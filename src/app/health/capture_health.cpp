#include "app/health/capture_health.h"

#include <chrono>

#include "app/health/hook_watchdog.h"
#include "app/link/link_messages.h"
#include "app/settings/texts.h"
#include "netx/conn.h"
#include "term/term.h"

namespace app::health {

std::string CaptureHealth::LastError() const {
  std::lock_guard lock(mu_);
  return error_;
}

void CaptureHealth::Run(std::stop_token ctx) {
  if (!o_.Capture) return;
  // The capture runs on this thread, and a link writes the first events of
  // a crossing from it.
  netx::PrepareThread();
  HookDeps deps;
  deps.run_hooks = [capture = o_.Capture](input::Handler& h, std::stop_token stop) { return capture->Run(h, stop); };
  deps.handler = &ctrl_;
  deps.restart = &restart_;
  deps.set_error = [this](std::string text) {
    std::lock_guard lock(mu_);
    error_ = std::move(text);
  };
  RunHookLoop(ctx, deps);
}

void CaptureHealth::Watch(std::stop_token ctx) {
  if (!pointer_.CanReadCursor()) return;
  WatchDeps deps;
  deps.cursor_pos = [pointer = &pointer_] {
    const std::optional<geom::Point> p = pointer->CursorPos();
    if (!p) return std::tuple<std::int32_t, std::int32_t, bool>{0, 0, false};
    return std::tuple<std::int32_t, std::int32_t, bool>{p->x, p->y, true};
  };
  if (permission_.CanAskTrust()) deps.trusted = [permission = &permission_] { return permission->Trusted(); };
  deps.last_input = [this] { return ctrl_.LastInput(); };
  deps.controlling = [this] { return ctrl_.Remote(); };
  deps.last_inject = &last_inject_;
  deps.stalled = &stalled_;
  deps.restart = &restart_;
  deps.os = o_.OS;
  WatchHookLoop(ctx, deps);
}

void CaptureHealth::WatchTrust(std::stop_token ctx) {
  if (!permission_.CanAskTrust() || permission_.Trusted()) return;
  term::Printf("⚠ 손쉬운 사용 권한이 필요합니다.");
  do {
    if (!settings::SleepCtx(ctx, std::chrono::seconds(1))) return;
  } while (!permission_.Trusted());
  term::Printf("✔ 손쉬운 사용 권한이 확인되었습니다.");
  if (allow_remote_.load()) {
    proto::Info info;
    info.accept_input = true;
    links_.Broadcast(link::InfoMsg(info));
  }
  Restart();
}

}  // namespace app::health
