// Keep-awake and display notices, and the stale rule of silent links.
#include <chrono>

#include "app/link.h"
#include "base/format.h"
#include "ui/ui.h"

namespace app {

void Node::displayTick() {
  if (!o_.DisplayAsleep) return;
  const bool off = o_.DisplayAsleep();
  if (displayOff.exchange(off) == off) return;
  ui::Debugf(off ? "이 PC의 화면이 꺼짐" : "이 PC의 화면이 켜짐");
  proto::Info info;
  info.display_off = off;
  broadcast(infoMsg(info));
}

void Link::handleDisplayOff(bool off) {
  n.Ctrl().SetDisplayOff(remote, off);
  ui::Debugf(off ? "'%s'의 화면이 꺼짐" : "'%s'의 화면이 켜짐", shown);
}

void Link::handleWake() {
  if (!n.Opts().WakeDisplay || !n.allowRemote.load()) return;
  const int64_t now = unixNow();
  const int64_t every = std::chrono::duration_cast<std::chrono::nanoseconds>(n.Opts().Timing.wake_every).count();
  // One wake per interval however many peers ask: the compare-and-set lets
  // only one of several readers through.
  int64_t last = n.wokeAt.load();
  do {
    if (last != 0 && now - last < every) return;
  } while (!n.wokeAt.compare_exchange_weak(last, now));
  ui::Debugf("'%s'의 부탁으로 화면을 켬", shown);
  n.spawn("wake display", [&node = n](std::stop_token) { node.Opts().WakeDisplay(); });
}

void Link::handleKeepOn() {
  if (n.Opts().KeepDisplayOn) n.Opts().KeepDisplayOn();
}

void Link::checkStale() {
  const int64_t last = lastRecv.load();
  const auto limit = n.Opts().Timing.stale_after;
  if (last == 0 || unixNow() - last < std::chrono::duration_cast<std::chrono::nanoseconds>(limit).count()) return;
  if (remote && n.Ctrl().Release(remote)) {
    ui::Debugf("'%s'에서 %s 동안 응답이 없어 이 PC로 돌아옴", shown, durationText(limit));
  }
  if (recv && recv->ReleaseHeld()) {
    ui::Debugf("'%s'에서 %s 동안 응답이 없어 눌린 키·단추를 뗌", shown, durationText(limit));
  }
}

}  // namespace app
