// Notices from a peer, applied in a fixed order, and what the node does for
// them: display and power, drags, the peer's place.
#include "app/link/link_messages.h"
#include "app/node.h"
#include "app/settings/texts.h"
#include "base/format.h"
#include "base/utf8.h"
#include "geom/place.h"
#include "i18n/i18n.h"
#include "proto/records.h"
#include "term/term.h"

namespace app {

namespace {

// Most bytes of a peer's note written to the log.
constexpr size_t kMaxNote = 400;

// Valid UTF-8 only, at most kMaxNote bytes (cut at a character boundary),
// line feeds as spaces; other control characters removed.
std::string noteText(std::string_view raw) {
  std::string valid;
  while (!raw.empty()) {
    const base::utf8::Decoded d = base::utf8::Decode(raw);
    // An invalid byte decodes as U+FFFD of size one: it is removed.
    if (!(d.rune == base::utf8::kRuneError && d.size == 1)) valid.append(raw.substr(0, d.size));
    raw.remove_prefix(d.size);
  }
  size_t cut = std::min(valid.size(), kMaxNote);
  while (cut > 0 && cut < valid.size() && (static_cast<unsigned char>(valid[cut]) & 0xC0) == 0x80) --cut;
  valid.resize(cut);
  for (char& ch : valid) {
    if (ch == '\n') ch = ' ';
  }
  return base::StripControl(valid);
}

}  // namespace

void Node::onInfo(link::Link& l, const proto::Info& info) {
  const std::string& shown = l.Shown();
  if (info.active) l.NotePeerActive(settings::UnixNow());
  if (info.shutdown) Spawn("shutdown", [this, shown](std::stop_token) { power_->PeerPoweredOff(shown); });
  if (info.shutdown_all) {
    bool changed = false;
    if (settings_->AdoptShutdownPeers(*info.shutdown_all, info.shutdown_all_time, &changed)) {
      if (changed) {
        term::Debugf("연결된 컴퓨터 모두 종료: '%s'의 설정에 맞춰 %s", shown, *info.shutdown_all ? "켬" : "끔");
      }
      proto::Info fwd;
      fwd.shutdown_all = *info.shutdown_all;
      fwd.shutdown_all_time = info.shutdown_all_time;
      links_->Broadcast(link::InfoMsg(fwd), &l);
    }
  }
  if (info.display_off) {
    ctrl_->SetDisplayOff(l.Remote(), *info.display_off);
    term::Debugf(*info.display_off ? "'%s'의 화면이 꺼짐" : "'%s'의 화면이 켜짐", shown);
  }
  if (info.wake) awake_->WakeFor(shown);
  if (!info.note.empty()) term::Debugf("'%s'의 기록: %s", shown, noteText(info.note));
  if (info.keep_on) awake_->KeepDisplayOn();
  if (info.accept_input) {
    ctrl_->SetAcceptInput(l.Remote(), *info.accept_input);
    if (*info.accept_input) {
      term::Printf("'%s'에서 제어를 허용했습니다.", shown);
    } else {
      term::Printf("'%s'에서 제어를 허용하지 않습니다.", shown);
    }
  }
  if (info.drag) ctrl_->SetDrag(l.Remote(), *info.drag);
  if (info.drag_out) ctrl_->SetDragOut(l.Remote(), *info.drag_out);
  if (info.offer) l.Peer().SetOffer(*info.offer);
  if (info.drag_ask) drags_->Ask(l);
  if (!info.drag_give.empty()) drags_->Give(l, info.drag_give);
  if (!info.arrange.empty()) arrange_->HandleAsk(l, info.arrange);
  if (!info.arrange_fail.empty()) {
    // The sender translated this text already.
    term::Printf("✖ '%s'의 모니터 위치를 바꾸지 못했습니다: %s", shown, base::PeerText(info.arrange_fail));
  }
  if (info.clip) {
    const bool was = l.SwapPeerClip(*info.clip);
    if (was != *info.clip) {
      if (*info.clip) {
        term::Printf("'%s'의 클립보드 공유가 켜졌습니다.", shown);
      } else {
        term::Printf("'%s'의 클립보드 공유가 꺼졌습니다.", shown);
      }
    }
  }
  if (!info.peer_side.empty()) {
    auto [place, changed] = settings_->ReconcileSide(l.Peer().Name(), l.ID(), info.peer_side, info.side_time);
    ctrl_->SetPlace(l.Remote(), place);
    // The other user's first placing is said even where it keeps the side
    // both computers had taken by themselves: from now on it is chosen.
    bool chosen_before = true;
    if (info.side_set) {
      settings::ReportSave(o_.Config->Update([&](config::Config& c) {
        const auto it = c.layout_set.find(l.Peer().Name());
        chosen_before = it != c.layout_set.end() && it->second;
        c.layout_set[l.Peer().Name()] = true;
      }));
      ctrl_->ConfirmSide(l.Remote());
    }
    // A first choice is said as one, even where it moves a place that the
    // computers had only taken by themselves (shown as not chosen yet).
    if (!chosen_before) {
      term::Printf("'%s'의 위치가 %s(으)로 설정되었습니다.", shown, place.Beside());
    } else if (changed) {
      term::Printf("'%s'의 위치가 %s(으)로 변경되었습니다.", shown, place.Beside());
    }
  }
}

}  // namespace app
