// A finished handshake becomes a running link; when the link ends it is
// cleaned up and, when it was lost, redialled.
#include <chrono>
#include <span>

#include "app/link/link_messages.h"
#include "app/link_side.h"
#include "app/node.h"
#include "app/settings/texts.h"
#include "base/format.h"
#include "core/key_mapper.h"
#include "i18n/i18n.h"
#include "netx/socket.h"
#include "term/term.h"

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

// How the link ended, as the page keeps showing its peer.
link::EndedLink endOf(link::Link& l, base::TimePoint now) {
  link::EndedLink e;
  e.kind = l.PeerReplaced()  ? link::EndKind::kHandedOver
           : l.PeerSaidBye() ? link::EndKind::kQuit
                             : link::EndKind::kLost;
  e.id = l.ID();
  e.name = l.Peer().Name();
  e.os = l.Peer().OS();
  e.os_name = l.Peer().OSName();
  e.ip = l.Peer().IP();
  e.version = l.Peer().Version();
  e.started = l.Peer().Started();
  e.desk = l.Peer().Desk();
  e.at = now;
  return e;
}

// Writes a farewell on a link that never ran, and waits until the peer has
// taken it (it then closes its end), `limit` at most: closing with the
// peer's first notices unread here would reset the connection under the
// farewell. What the peer sent meanwhile is dropped.
void sayFarewell(link::Link& l, std::string_view reason, base::Duration limit) {
  const proto::Msg bye = link::ByeMsg(reason);
  if (auto written = l.Conn().WriteMsgs(std::span<const proto::Msg>(&bye, 1)); !written) {
    term::Debugf("'%s' farewell: %v", l.Shown(), written.error());
    return;
  }
  l.Conn().SetReadDeadline(std::chrono::steady_clock::now() + limit);
  while (l.Conn().Read()) {
  }
}

}  // namespace

void Node::runLink(std::stop_token ctx, std::shared_ptr<netx::Conn> conn, const proto::Intro& peer, bool dialer,
                   geom::Place place) {
  installer_->AfterJoin();
  LinkSettings s;
  o_.Config->Read([&](const config::Config& c) {
    s.port = c.port;
    s.swap_ctrl_cmd = config::On(c.mac_swap_ctrl_cmd);
    s.caps_hangul = config::On(c.mac_capslock_hangul);
    if (auto it = c.layout.find(peer.name); it != c.layout.end()) s.place = it->second;
    if (auto it = c.layout_time.find(peer.name); it != c.layout_time.end()) s.place_time = it->second;
    if (auto it = c.layout_set.find(peer.name); it != c.layout_set.end()) s.chosen = it->second;
    if (auto it = c.blocked.find(peer.name); it != c.blocked.end()) s.blocked = it->second;
  });
  if (auto parsed = geom::ParsePlace(s.place); parsed.ok) place = parsed.place;

  link::Link::Parts parts;
  parts.host = link_side_.get();
  parts.ctrl = ctrl_.get();
  parts.conn = std::move(conn);
  parts.recv = core::NewReceiver(o_.Injector);
  parts.timing = link::LinkTiming{o_.Timing.ping_every, o_.Timing.stale_after, o_.Timing.read_deadline,
                                  o_.Timing.fetch_timeout, o_.Clock};
  parts.dialer = dialer;
  parts.settings_port = static_cast<int>(s.port);
  parts.held_in_all = &links_->Held();
  auto l = std::make_shared<link::Link>(peer, std::move(parts));

  // The table, and the peer as the Controller knows it.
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
  const auto sink = std::make_shared<link::LinkSink>(l);
  ro.sink = sink;
  ro.kill = [weak = std::weak_ptr<link::Link>(l)] {
    if (auto alive = weak.lock()) alive->Close();
  };
  const auto now = [this] { return (o_.Clock ? *o_.Clock : base::RealClock()).Now(); };
  link::LinkTable::Entry entry;
  if (!links_->Register(
          l, [&] { l->SetRemote(ctrl_->AddRemote(std::move(ro))); }, &entry)) {
    // The peer may have entered this link already and reads its end: it is
    // told why. When the peer's other link stays (dials that crossed), that
    // this one was replaced: read as a plain close it would be a lost link
    // there, with control of this computer brought home and a redial, just
    // before the link that stays reaches it. A link that stays only until
    // its end is noticed is no replacement: then the peer reads a lost
    // link, and dials again. When this node is stopping, the farewell every
    // other link got.
    std::string_view farewell = entry.stop_farewell;
    if (entry.other && !entry.other->IsDone()) farewell = link::kByeReplaced;
    if (!farewell.empty()) sayFarewell(*l, farewell, o_.Timing.bye_flush);
    l->Close();
    return;
  }
  const bool handover = pair_->Linked(peer);
  // Two links to the peer at once (crossing dials, a redial that met the
  // old link): the new one carries on the connection the user was told of,
  // and the old one ends without a word. So it does when the peer handed
  // the old one over before this one was entered here (within the wait for
  // a hand-over), unless it comes back under another name (a rename is
  // told).
  const bool carries_on = (entry.other && !entry.other->SaidBye() && !entry.other->Paused()) ||
                          (!entry.other && entry.ended && entry.ended->kind == link::EndKind::kHandedOver &&
                           entry.ended->name == peer.name && now() - entry.ended->at <= link::kHandOverFor);
  l->Start(links_->Tasks());
  // A link that replaced the one of a peer under control took control over:
  // the files copied here go again on it, as they may have been lost with
  // the old link.
  if (ctrl_->Controls(l->Remote())) clip_->TookOver(l->ID());
  // A text copied here that went on a link this one replaced, here or on
  // the peer, goes again on it.
  clip_->LinkUp();
  // A peer of another system hands over its own program file, which this
  // node can then pass on to a third computer of that kind. A run that is
  // about to hand over to its installed copy leaves that to the copy: its
  // own file would be cut short or go with its one-time folder, and the
  // peer would send the program twice.
  if (!installer_->InstallsAfterJoin()) {
    Spawn("peer program",
          [this, p = progs::ProgramPeer{l->Peer().Name(), l->Peer().OS(), l->Peer().Version(), l->Peer().Listen()}](
              std::stop_token st) { programs_->FetchPeerBinary(p, st); });
  }

  // First notices: the place this node keeps for the peer, what it can do,
  // the power-off-together choice and a sleeping display.
  if (!s.place.empty()) {
    proto::Info side;
    side.peer_side = s.place;
    side.side_time = s.place_time;
    side.side_set = s.chosen;
    l->Send(link::InfoMsg(side));
  }
  l->Send(link::InfoMsg(intro_->Caps()));
  l->Send(link::InfoMsg(settings_->ShutdownInfo()));
  if (monitors_->DisplayOff()) {
    proto::Info off;
    off.display_off = true;
    l->Send(link::InfoMsg(off));
  }

  if (handover) {
    // The installed copy of a one-time copy linked here: the same computer,
    // told in one line.
    term::Printf("💡 '%s'에 설치한 KestrelPass가 연결을 이어받았습니다.", l->Shown());
  } else if (carries_on) {
    term::Debugf("'%s': 새 연결이 이전 연결을 이어받음", l->Shown());
  } else {
    status_->PrintConnected(peer, place, !s.chosen);
    term::Printf("✔ '%s'와(과) 연결되었습니다.", l->Shown());
  }
  // A window of a node started after the peer hides once the first link is
  // up: the user works on the other computer.
  if (o_.HideWindow && peer.started != 0 && peer.started < started_ && !auto_hidden_.exchange(true)) {
    o_.HideWindow();
  }

  l->Run();

  // The end: cleaned up, and redialled when it was lost.
  links_->Unregister(l.get());
  status_->UpdateTitle();
  dial::AfterEnd then = dial::AfterEnd::kNoRedial;
  if (!ctx.stop_requested() && !l->Replaced()) {
    if (l->Paused()) {
      term::Printf("'%s'와(과) 연결을 끊었습니다.", l->Shown());
    } else if (!l->ReasonShown()) {
      // A peer that said why it ended (it quit) has been heard: that line
      // is the end, said once, and nothing is lost.
      term::Printf("✖ '%s'와(과) 연결이 끊어졌습니다.", l->Shown());
      if (!l->SaidBye()) then = dial::AfterEnd::kRedial;
    }
  }
  if (!ctx.stop_requested()) links_->NoteEnded(endOf(*l, now()));
  dial_->LinkEnded(l->ID(), l->Peer().Name(), l->Peer().Listen(), then);
  drags_->LinkEnded(*l);
  l->Recv().ReleaseAll();
  if (l->PeerReplaced()) sink->HandedOver();
  ctrl_->RemoveRemoteAfter(l->Remote(), l->PeerReplaced() ? o_.Timing.replaced_remove : base::Duration::zero());
  l->Close();
  links_->Unregister(l.get());
}

void Node::afterDial(std::stop_token ctx, std::shared_ptr<netx::Conn> conn, const proto::Intro& welcome,
                     const std::string& address) {
  if (welcome.id == id_) {
    conn->Close();
    return;
  }
  settings_->MigrateName(welcome.id, welcome.name);
  auto [place, changed] = settings_->ReconcileSide(welcome.name, welcome.id, welcome.peer_side, welcome.side_time);
  (void)changed;
  // The welcome names the group the link was made in (the one this node
  // proved, or the one a pairing handed over).
  if (!welcome.one_time) settings_->RememberPeer(welcome.id, welcome.name, address, welcome.group);
  runLink(ctx, std::move(conn), welcome, true, place);
}

}  // namespace app
