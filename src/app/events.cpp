// The Controller's events and the user's placing of peers.
#include "app/link/link_messages.h"
#include "app/node.h"
#include "app/settings/texts.h"
#include "base/format.h"
#include "geom/place.h"
#include "term/term.h"

namespace app {

void Node::printEvents(std::stop_token ctx) {
  for (;;) {
    auto ev = ctrl_->Events().Recv(ctx);
    if (!ev) return;
    HandleEvent(*ev);
  }
}

void Node::HandleEvent(const core::Event& ev) {
  const std::string shown = base::PeerText(ev.name);
  switch (ev.kind) {
    case core::EvSwitchedRemote:
      term::Printf("▶ '%s' 화면으로 이동", shown);
      clip_->Flush(ev.id);
      if (!ev.files.empty()) {
        Spawn("drag send", [this, id = ev.id, files = ev.files](std::stop_token) { drags_->Send(id, files); });
      }
      return;
    case core::EvSwitchedHome:
      term::Printf("◀ 이 PC로 돌아옴");
      return;
    case core::EvOverflow:
      term::Printf("⚠ '%s' 연결이 지연되어 다시 연결합니다.", shown);
      return;
    case core::EvHint:
      // The hint is already translated by the Controller.
      term::Printf("💡 %s", o_.GUI && !ev.short_text.empty() ? ev.short_text : ev.text);
      return;
    case core::EvAutoSide:
      SetPlace(ev.name, geom::Place{ev.side, geom::AlignCenter});
      term::Printf("'%s'의 위치가 %s(으)로 설정되었습니다.", shown, geom::Place{ev.side}.Beside());
      if (const auto lines = status_->LayoutPicture(); !lines.empty()) {
        std::string text;
        for (const auto& l : lines) text += (text.empty() ? "  " : "\n  ") + l;
        term::Plain(text);
      }
      return;
    case core::EvWake:
      if (auto l = links_->Find(ev.id)) {
        proto::Info wake;
        wake.wake = true;
        if (l->Send(link::InfoMsg(wake))) term::Debugf("'%s'의 화면이 꺼져 있어 켜 달라고 부탁함", shown);
      }
      return;
    case core::EvDragAsk:
      if (auto l = links_->Find(ev.id); l && drags_->Receives()) {
        proto::Info ask;
        ask.drag_ask = true;
        l->Send(link::InfoMsg(ask));
      }
      return;
  }
}

bool Node::SetPlace(const std::string& peer_name, geom::Place place) {
  const int64_t now = settings::UnixNow();
  const std::string text = place.String();
  auto saved = o_.Config->Update([&](config::Config& c) {
    c.layout[peer_name] = text;
    c.layout_time[peer_name] = now;
    c.layout_set[peer_name] = true;
  });
  settings::ReportSave(saved);
  core::RemoteRef r = ctrl_->FindByName(peer_name);
  if (!r) return false;
  ctrl_->SetPlace(r, place);
  ctrl_->ConfirmSide(r);
  proto::Info info;
  info.peer_side = text;
  info.side_time = now;
  info.side_set = true;
  if (auto l = links_->Find(r->ID())) l->Send(link::InfoMsg(info));
  return true;
}

void Node::SetBlocked(const std::string& peer_name, bool on) {
  auto saved = o_.Config->Update([&](config::Config& c) {
    if (on) {
      c.blocked[peer_name] = true;
    } else {
      c.blocked.erase(peer_name);
    }
  });
  settings::ReportSave(saved);
  if (core::RemoteRef r = ctrl_->FindByName(peer_name)) ctrl_->SetBlocked(r, on);
}

}  // namespace app
