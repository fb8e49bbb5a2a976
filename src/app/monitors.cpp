// The monitor poller: notices when this computer's monitors change, gives the
// new list to the Controller and sends it to every peer.
#include <chrono>

#include "app/link.h"
#include "app/node.h"
#include "ui/ui.h"

namespace app {

namespace {

// Same count and the same four values of each rect at the same place.
bool sameMonitors(const geom::Desktop& a, const geom::Desktop& b) { return a.Equal(b); }

}  // namespace

void Node::pollMonitors(std::stop_token ctx) {
  if (!o_.Monitors) return;
  const base::Duration every = o_.Timing.monitor_poll;
  geom::Desktop last = o_.Monitors();
  if (o_.DisplayAsleep) displayOff.store(o_.DisplayAsleep());
  auto next = std::chrono::steady_clock::now() + every;
  for (;;) {
    if (monitorPoke.Recv(ctx, next)) {
      // A rearrangement was just applied: let the system settle first.
      if (!sleepCtx(ctx, o_.Timing.monitor_poke)) return;
    } else if (ctx.stop_requested()) {
      return;
    } else {
      // A tick. A late tick does not make up for the ones it missed.
      next += every;
      if (const auto now = std::chrono::steady_clock::now(); next <= now) next = now + every;
    }
    displayTick();
    geom::Desktop now = o_.Monitors();
    if (sameMonitors(now, last)) continue;
    ctrl_->SetLocalDesktop(now);
    broadcast(screenMsg(now));
    ui::Printf("이 PC의 모니터 구성이 변경되었습니다.");
    last = std::move(now);
  }
}

}  // namespace app
