#include "app/arrange/arranger.h"

#include <memory>

#include "app/link/link_messages.h"
#include "base/try.h"
#include "i18n/i18n.h"
#include "proto/records.h"
#include "term/term.h"

namespace app::arrange {

base::Result<void> Arranger::ArrangeMonitors(const std::string& peer_id, const std::vector<geom::MonitorMove>& moves) {
  if (peer_id.empty() || peer_id == p_.id) return arrangeLocal(moves);
  link::LinkRef l = p_.links.Find(peer_id);
  if (!l || l->IsDone()) return base::Fail(base::Error(std::string(i18n::T("연결되어 있지 않습니다"))));
  if (!l->Peer().Arrange()) {
    return base::Fail(
        i18n::Errf("'%s'의 KestrelPass를 새 버전으로 업데이트해야 모니터 위치를 바꿀 수 있습니다", l->Shown()));
  }
  if (!peerAccepts(peer_id)) {
    return base::Fail(i18n::Errf("'%s'에서 제어를 허용하지 않아 모니터 위치를 바꿀 수 없습니다", l->Shown()));
  }
  // Checked here against what the peer last told us, so that a move its
  // layout cannot take is refused at once, in this user's language.
  TRY(l->Peer().Desk().Rearrange(moves));
  proto::Info info;
  info.arrange = moves;
  if (!l->IsDone()) (void)l->Send(link::InfoMsg(info));
  term::Debugf("'%s'에 모니터 위치를 바꿔 달라고 부탁함", l->Shown());
  return {};
}

base::Result<void> Arranger::arrangeLocal(const std::vector<geom::MonitorMove>& moves) {
  if (!p_.mover.CanArrangeMonitors()) {
    return base::Fail(base::Error(std::string(i18n::T("이 컴퓨터에서는 모니터 위치를 바꿀 수 없습니다"))));
  }
  const geom::Desktop now = p_.screens.Monitors();
  TRY(now.Rearrange(moves));
  TRY(p_.mover.ArrangeMonitors(moves));
  term::Debugf("모니터 위치를 바꿈");
  p_.monitors.Poke();
  return {};
}

bool Arranger::peerAccepts(const std::string& peer_id) {
  for (const core::RemoteInfo& r : p_.ctrl.Status().remotes) {
    if (r.id == peer_id) return r.accept_input;
  }
  return false;
}

void Arranger::HandleAsk(link::Link& l, const std::vector<geom::MonitorMove>& moves) {
  const std::string shown = l.Shown();
  std::weak_ptr<link::Link> weak = l.weak_from_this();
  // Tells the asking computer why, in this computer's language.
  auto fail = [shown, weak](const base::Error& err) {
    term::Debugf("'%s'의 부탁으로 모니터 위치를 바꾸지 못함: %v", shown, err);
    proto::Info info;
    info.arrange_fail = err.Text();
    if (link::LinkRef link = weak.lock(); link && !link->IsDone()) (void)link->Send(link::InfoMsg(info));
  };
  if (!p_.allow_remote.load()) {
    fail(base::Error(std::string(i18n::T("제어를 허용하지 않습니다"))));
    return;
  }
  if (!p_.mover.CanArrangeMonitors()) {
    fail(base::Error(std::string(i18n::T("이 컴퓨터에서는 모니터 위치를 바꿀 수 없습니다"))));
    return;
  }
  // The platform may take a while (xrandr); the link's reader goes on.
  auto started = p_.tasks.Go("arrange for peer", [this, moves, shown, fail](std::stop_token) {
    if (auto done = arrangeLocal(moves); !done) {
      fail(done.error());
      return;
    }
    term::Debugf("'%s'의 부탁으로 모니터 위치를 바꿈", shown);
  });
  if (!started) term::Debugf("task %s: %v", "arrange for peer", started.error());
}

}  // namespace app::arrange
