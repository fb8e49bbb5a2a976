#include "app/awake/keep_awake.h"

#include <chrono>
#include <optional>

#include "app/link/link_messages.h"
#include "app/settings/texts.h"
#include "term/term.h"

namespace app::awake {

void KeepAwake::Run(std::stop_token ctx) {
  while (settings::SleepCtx(ctx, p_.timing.awake_tick)) Tick();
}

void KeepAwake::Tick() {
  const settings::Timing& t = p_.timing;
  // This computer stays awake while it controls a peer or a peer is in use.
  if (!p_.ctrl.Status().active.empty() && p_.keeper.CanKeepAwake()) {
    p_.keeper.KeepAwake();
  } else if (p_.keeper.CanKeepAwake() && p_.links.PeerActiveWithin(t.peer_active)) {
    p_.keeper.StayAwake();
  }
  // Tell the peers that this computer's user is active.
  bool active = false;
  const int64_t last = p_.ctrl.LastInput();
  if (last != 0 &&
      settings::UnixNow() - last < std::chrono::duration_cast<std::chrono::nanoseconds>(t.user_active).count()) {
    active = true;
  } else if (const std::optional<base::Duration> idle = p_.idle.IdleTime()) {
    active = *idle < t.user_active;
  }
  if (active) {
    proto::Info info;
    info.active = true;
    p_.links.Broadcast(link::InfoMsg(info));
  }
  if (on_.load()) p_.keeper.KeepDisplayOn();
}

void KeepAwake::Set(bool on) {
  settings::ReportSave(p_.settings.Config()->Update([&](config::Config& c) {
    c.keep_peers_awake = on;
    c.keep_awake_set = true;
  }));
  on_.store(on);
  if (on) p_.keeper.KeepDisplayOn();
}

void KeepAwake::WakeFor(const std::string& shown) {
  if (!p_.keeper.CanKeepAwake() || !p_.allow_remote.load()) return;
  const int64_t now = settings::UnixNow();
  const int64_t every = std::chrono::duration_cast<std::chrono::nanoseconds>(p_.timing.wake_every).count();
  // One wake per interval however many peers ask: the compare-and-set lets
  // only one of several readers through.
  int64_t last = woke_at_.load();
  do {
    if (last != 0 && now - last < every) return;
  } while (!woke_at_.compare_exchange_weak(last, now));
  term::Debugf("'%s'의 부탁으로 화면을 켬", shown);
  auto started = p_.tasks.Go("wake display", [&keeper = p_.keeper](std::stop_token) { keeper.WakeDisplay(); });
  if (!started) term::Debugf("task %s: %v", "wake display", started.error());
}

}  // namespace app::awake
