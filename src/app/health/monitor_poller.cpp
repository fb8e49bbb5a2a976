// The monitor poller: notices when this computer's monitors change, gives the
// new list to the Controller and sends it to every peer.
#include "app/health/monitor_poller.h"

#include <chrono>

#include "app/link/link_messages.h"
#include "app/settings/texts.h"
#include "term/term.h"

namespace app::health {

namespace {

// Same count and the same four values of each rect at the same place.
bool sameMonitors(const geom::Desktop& a, const geom::Desktop& b) { return a.Equal(b); }

}  // namespace

void MonitorPoller::Run(std::stop_token ctx) {
  if (!screens_.CanListMonitors()) return;
  const base::Duration every = o_.Timing.monitor_poll;
  geom::Desktop last = screens_.Monitors();
  if (display_.CanKeepAwake()) display_off_.store(display_.DisplayAsleep());
  auto next = std::chrono::steady_clock::now() + every;
  for (;;) {
    if (poke_.Recv(ctx, next)) {
      // A rearrangement was just applied: let the system settle first.
      if (!settings::SleepCtx(ctx, o_.Timing.monitor_poke)) return;
    } else if (ctx.stop_requested()) {
      return;
    } else {
      // A tick. A late tick does not make up for the ones it missed.
      next += every;
      if (const auto now = std::chrono::steady_clock::now(); next <= now) next = now + every;
    }
    Tick();
    geom::Desktop now = screens_.Monitors();
    if (sameMonitors(now, last)) continue;
    ctrl_.SetLocalDesktop(now);
    links_.Broadcast(link::ScreenMsg(now));
    term::Printf("이 PC의 모니터 구성이 변경되었습니다.");
    last = std::move(now);
  }
}

void MonitorPoller::Tick() {
  if (!display_.CanKeepAwake()) return;
  const bool off = display_.DisplayAsleep();
  if (display_off_.exchange(off) == off) return;
  term::Debugf(off ? "이 PC의 화면이 꺼짐" : "이 PC의 화면이 켜짐");
  proto::Info info;
  info.display_off = off;
  links_.Broadcast(link::InfoMsg(info));
}

}  // namespace app::health
