// Info notices from a peer, applied in a fixed order.
#include "app/link.h"
#include "base/format.h"
#include "base/utf8.h"
#include "i18n/i18n.h"
#include "proto/records.h"
#include "ui/ui.h"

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

void Link::handleInfo(std::string_view json) {
  auto parsed = proto::ParseInfo(json);
  if (!parsed) return;
  const proto::Info& info = *parsed;

  if (info.active) peerActive.store(unixNow());
  if (info.shutdown) {
    auto self = shared_from_this();
    n.spawn("shutdown", [self](std::stop_token) { self->handleShutdown(); });
  }
  if (info.shutdown_all) n.adoptShutdownPeers(this, *info.shutdown_all, info.shutdown_all_time);
  if (info.display_off) handleDisplayOff(*info.display_off);
  if (info.wake) handleWake();
  if (!info.note.empty()) ui::Debugf("'%s'의 기록: %s", shown, noteText(info.note));
  if (info.keep_on) handleKeepOn();
  if (info.accept_input) {
    n.Ctrl().SetAcceptInput(remote, *info.accept_input);
    if (*info.accept_input) {
      ui::Printf("'%s'에서 제어를 허용했습니다.", shown);
    } else {
      ui::Printf("'%s'에서 제어를 허용하지 않습니다.", shown);
    }
  }
  if (info.drag) n.Ctrl().SetDrag(remote, *info.drag);
  if (info.drag_out) n.Ctrl().SetDragOut(remote, *info.drag_out);
  if (info.offer) setPeerOffer(*info.offer);
  if (info.drag_ask) handleDragAsk();
  if (!info.drag_give.empty()) handleDragGive(info.drag_give);
  if (!info.arrange.empty()) handleArrange(info.arrange);
  if (!info.arrange_fail.empty()) {
    // The sender translated this text already.
    ui::Printf("✖ '%s'의 모니터 위치를 바꾸지 못했습니다: %s", shown, base::StripControl(info.arrange_fail));
  }
  if (info.clip) {
    const bool was = peerClip.exchange(*info.clip);
    if (was != *info.clip) {
      if (*info.clip) {
        ui::Printf("'%s'의 클립보드 공유가 켜졌습니다.", shown);
      } else {
        ui::Printf("'%s'의 클립보드 공유가 꺼졌습니다.", shown);
      }
    }
  }
  if (!info.peer_side.empty()) {
    auto [place, changed] = n.reconcileSide(name, id, info.peer_side, info.side_time);
    n.Ctrl().SetPlace(remote, place);
    if (info.side_set) {
      auto saved = n.Cfg()->Update([&](config::Config& c) { c.layout_set[name] = true; });
      if (!saved) ui::Printf("⚠ 설정을 저장하지 못했습니다(%v).", saved.error());
      n.Ctrl().ConfirmSide(remote);
    }
    if (changed) ui::Printf("'%s'의 위치가 %s(으)로 변경되었습니다.", shown, place.Korean());
  }
}

void Link::handleArrange(const std::vector<geom::MonitorMove>& moves) {
  // Rearranging this computer's monitors at a peer's request comes with the
  // arrangement code; until then the request is only noted.
  ui::Debugf("'%s' asked to move %d monitors", shown, static_cast<int>(moves.size()));
}

}  // namespace app
