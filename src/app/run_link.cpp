// A finished handshake becomes a running link; when the link ends it is
// cleaned up and, when it was lost, redialled.
#include <chrono>

#include "app/link.h"
#include "base/format.h"
#include "core/key_mapper.h"
#include "i18n/i18n.h"
#include "netx/socket.h"
#include "ui/ui.h"

namespace app {

namespace {

// The settings runLink reads once at start.
struct LinkSettings {
  int64_t port = 0;
  bool swap_ctrl_cmd = true;
  bool caps_hangul = true;
  std::string place;
  int64_t place_time = 0;
  bool chosen = false;  // layout_set
  bool blocked = false;
};

core::KeyMapper keyMapper(const std::string& self_os, const proto::Intro& peer, const LinkSettings& s) {
  const bool self_mac = self_os == "darwin";
  const bool peer_mac = peer.os == "darwin";
  if (self_mac == peer_mac) return {};
  const bool swap = self_mac ? s.swap_ctrl_cmd : peer.swap_ctrl_cmd;
  const bool caps = self_mac && s.caps_hangul;
  if (!swap && !caps) return {};
  return core::NewKeyMapper(core::KeyMapOptions{self_mac, peer_mac, swap, caps});
}

}  // namespace

void Node::runLink(std::stop_token ctx, std::shared_ptr<netx::Conn> conn, const proto::Intro& peer, bool dialer,
                   geom::Place place) {
  // 1.-2. The record.
  auto l = std::make_shared<Link>(*this, conn);
  l->recv = core::NewReceiver(o_.Injector);
  l->id = peer.id;
  l->name = peer.name;
  l->shown = base::StripControl(peer.name);
  l->os = peer.os;
  l->osName = peer.os_name;
  l->version = peer.version;
  l->peerFiles = peer.files;
  l->peerArrange = peer.arrange;
  l->dialer = dialer;
  l->ip = conn->RemoteIP();
  l->setDesk(geom::Desktop(peer.monitors));
  l->peerClip.store(peer.clip);
  l->setPeerOffer(peer.offer);

  // 3. Settings.
  LinkSettings s;
  cfg_->Read([&](const config::Config& c) {
    s.port = c.port;
    s.swap_ctrl_cmd = config::On(c.mac_swap_ctrl_cmd);
    s.caps_hangul = config::On(c.mac_capslock_hangul);
    if (auto it = c.layout.find(peer.name); it != c.layout.end()) s.place = it->second;
    if (auto it = c.layout_time.find(peer.name); it != c.layout_time.end()) s.place_time = it->second;
    if (auto it = c.layout_set.find(peer.name); it != c.layout_set.end()) s.chosen = it->second;
    if (auto it = c.blocked.find(peer.name); it != c.blocked.end()) s.blocked = it->second;
  });
  l->listen = withPort(l->ip, peer.port >= 1 ? peer.port : static_cast<int>(s.port));
  if (auto parsed = geom::ParsePlace(s.place); parsed.ok) place = parsed.place;

  // 4. The table, and the peer as the Controller knows it.
  core::RemoteOptions ro;
  ro.id = peer.id;
  ro.name = peer.name;
  ro.side = place.side;
  ro.align = place.align;
  ro.desk = geom::Desktop(peer.monitors);
  ro.accept_input = peer.accept_input;
  ro.auto_side = !s.chosen;
  ro.blocked = s.blocked;
  ro.drag = peer.drag;
  ro.drag_out = peer.drag_out;
  ro.map_key = keyMapper(o_.OS, peer, s);
  ro.sink = std::make_shared<LinkSink>(l);
  ro.kill = [weak = std::weak_ptr<Link>(l)] {
    if (auto alive = weak.lock()) alive->close();
  };
  if (!registerLink(l, [&] { l->remote = ctrl_->AddRemote(std::move(ro)); })) {
    l->close();
    return;
  }

  // 6. The link's tasks.
  l->lastRecv.store(unixNow());
  bool running = link_tasks_.Go("link writer", [l](std::stop_token) { l->writeLoop(); }).has_value();
  running = running && link_tasks_.Go("link pinger", [l](std::stop_token) { l->pingLoop(); }).has_value();
  running = running && link_tasks_.Go("link watcher", [l](std::stop_token) { l->watchReceiver(); }).has_value();
  if (!running || !link_tasks_.Go("link files", [l](std::stop_token) { l->fileLoop(); })) {
    // No thread could be started: the file task never ran, so nobody else
    // closes its signal.
    ui::Debugf("'%s': link tasks could not start", l->shown);
    l->fileDone.Close();
    l->close();
  }

  // 7. First notices.
  if (!s.place.empty()) {
    proto::Info side;
    side.peer_side = s.place;
    side.side_time = s.place_time;
    side.side_set = s.chosen;
    l->Send(infoMsg(side));
  }
  l->Send(infoMsg(capsInfo()));
  l->Send(infoMsg(shutdownInfo()));
  if (displayOff.load()) {
    proto::Info off;
    off.display_off = true;
    l->Send(infoMsg(off));
  }

  // 8.-9. The user hears about it.
  printConnected(peer.name, peer.os_name.empty() ? osKorean(peer.os) : peer.os_name, geom::Desktop(peer.monitors),
                 peer.accept_input, place, !s.chosen);
  ui::Printf("✔ '%s'와(과) 연결되었습니다.", base::StripControl(peer.name));
  autoHide(peer);
  maybeInstallAfterJoin();
  spawn("peer program", [this, l](std::stop_token) { fetchPeerBinary(l); });

  // 10. Read until the link ends.
  l->up.store(true);
  if (!l->isDone()) l->readLoop(ctx);

  // End.
  l->fileIn.Close();
  l->fileDone.Recv({});
  unregisterLink(l.get());
  updateTitle();
  if (!ctx.stop_requested() && !l->replaced.load()) {
    if (l->paused.load()) {
      ui::Printf("'%s'와(과) 연결을 끊었습니다.", l->shown);
    } else {
      ui::Printf("✖ '%s'와(과) 연결이 끊어졌습니다.", l->shown);
      if (!l->bye.load()) {
        spawn("redial", [this, id = l->id, name = l->name, addr = l->listen](std::stop_token st) {
          redial(st, id, name, addr, false);
        });
      }
    }
  }
  l->recv->ReleaseAll();
  ctrl_->RemoveRemoteAfter(l->remote, l->peerReplaced.load() ? o_.Timing.replaced_remove : base::Duration::zero());
  l->close();
  unregisterLink(l.get());
}

void Node::autoHide(const proto::Intro& peer) {
  if (!o_.HideWindow || peer.started == 0 || peer.started >= started_) return;
  if (autoHidden.exchange(true)) return;
  o_.HideWindow();
}

}  // namespace app
