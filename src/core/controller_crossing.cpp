// Crossing into a remote over an edge that faces it, the virtual pointer over
// its monitors, and going home.
#include <algorithm>
#include <limits>
#include <utility>

#include "core/controller.h"
#include "core/controller_locked.h"
#include "core/messages.h"
#include "keymap/lookup.h"

namespace core {
namespace {

std::int32_t Clamp32(std::int64_t v) {
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

bool Controller::OnMouseMove(std::int32_t x, std::int32_t y) {
  StampInput();
  Locked lock(*this);
  if (active_) return OnMoveRemote(x, y);
  return OnMoveLocal(x, y);
}

bool Controller::OnMoveRemote(std::int32_t x, std::int32_t y) {
  // The report that follows the platform's own re-centring carries no motion.
  if (x == park_x_ && y == park_y_) return true;
  RemoteRef r = active_;
  if (r->use_.Size() == 0) {
    GoHome();
    return true;
  }
  const std::int32_t dx = Clamp32(std::int64_t{x} - park_x_);
  const std::int32_t dy = Clamp32(std::int64_t{y} - park_y_);
  const geom::StepResult step = r->use_.Step(vx_, vy_, dx, dy);
  vx_ = step.point.x;
  vy_ = step.point.y;

  const geom::Side home = r->side_.Opposite();
  const base::TimePoint now = Now();
  const bool leaves =
      step.hits.Has(home) && r->use_.InSpan(home, r->align_, vx_, vy_) && now - entered_at_ >= timing_.enter_grace;
  if (leaves) {
    if (buttons_ == 0) {
      GoHome();
      return true;
    }
    const bool left_only = buttons_ == input::ButtonMask(input::Button::Left);
    if (left_only && r->drag_out_ && drag_ && (!drag_ask_at_ || now - *drag_ask_at_ >= timing_.drag_ask_every)) {
      drag_ask_at_ = now;
      Notify(MakeEvent(EvDragAsk, r->Name(), r->ID()));
    }
    // With buttons held the pointer stays at the edge.
  }
  SendActive(msgs::Move(vx_, vy_));
  return true;
}

bool Controller::OnMoveLocal(std::int32_t x, std::int32_t y) {
  if (local_.Size() == 0) return false;
  if (buttons_ == input::ButtonMask(input::Button::Left)) return DragEdge(x, y);
  if (buttons_ != 0) return false;

  const geom::Side hits = local_.EdgeHits(x, y);
  if (hits.IsNone()) {
    EndPush();
    return false;
  }
  if (enabled_) {
    for (geom::Side side : geom::AllSides) {
      if (!hits.Has(side)) continue;
      RemoteRef r = Neighbor(side, x, y);
      if (!r) continue;
      // A guessed place is not taken at the first touch of the edge: the
      // user confirms it by pushing, and from then on it is the chosen one.
      if (r->auto_) return PushInto(r, side, x, y);
      EndPush();
      if (WaitWake(*r)) return false;
      return Enter(r, side, x, y, {});
    }
  }
  return EdgeHint(hits, x, y);
}

RemoteRef Controller::Neighbor(geom::Side side, std::int32_t x, std::int32_t y) {
  RemoteRef whole;
  const std::int64_t now_unix = NowUnix();
  for (const RemoteRef& r : remotes_) {
    if (r->gone_ || r->blocked_ || !r->accept_ || r->side_ != side || r->use_.Size() == 0) continue;
    if (!OnEdge(*r, x, y) || r->PeerBusy(now_unix, timing_.peer_hold)) continue;
    // A peer on part of the side wins over one on the whole side.
    if (r->align_ == geom::AlignStart || r->align_ == geom::AlignEnd) return r;
    if (!whole) whole = r;
  }
  return whole;
}

bool Controller::OnEdge(const core::Remote& r, std::int32_t x, std::int32_t y) const {
  geom::Point p{x, y};
  if (!local_.Contains(x, y)) p = local_.Nearest(x, y);
  if (!r.local_use_.Contains(p.x, p.y)) return false;
  if (!r.local_use_.InSpan(r.side_, r.align_, p.x, p.y)) return false;
  if (r.parts_ > 1) return r.InPart(r.local_use_.FractionAt(r.side_, r.align_, p.x, p.y));
  return true;
}

bool Controller::Enter(const RemoteRef& r, geom::Side side, std::int32_t x, std::int32_t y,
                       std::vector<std::string> files) {
  const double f = r->FromLocal(r->local_use_.FractionAt(side, r->align_, x, y));
  const geom::Point entry = r->use_.EntryPointAt(side.Opposite(), r->align_, kEnterInset, f);
  if (!r->sink_ || !r->sink_->Send(msgs::Enter(entry.x, entry.y))) {
    Overflow(r);
    return false;
  }
  const bool with_drag = !files.empty();
  if (with_drag) {
    if (!r->sink_->Send(msgs::Drag())) {
      Overflow(r);
      return false;
    }
    // The peer now holds the left button of the drag; its local release
    // belongs there.
    remote_buttons_ |= input::ButtonMask(input::Button::Left);
    drag_files_ = files;
  }
  active_ = r;
  vx_ = entry.x;
  vy_ = entry.y;
  entered_at_ = Now();
  remote_down_.Clear();

  const geom::Point park = local_.Primary().Center();
  park_x_ = park.x;
  park_y_ = park.y;
  screen_->Capture(true, park_x_, park_y_);

  Event ev = MakeEvent(EvSwitchedRemote, r->Name(), r->ID());
  ev.files = std::move(files);
  Notify(std::move(ev));
  if (with_drag && drag_) drag_->Handoff();
  return true;
}

void Controller::GoHome() {
  if (!active_) return;
  RemoteRef r = active_;
  const base::TimePoint now = Now();

  // Release on the peer every key it holds from here. A key pressed recently
  // is most likely still held on the keyboard: its coming release (and any
  // auto-repeat) is kept from this computer.
  for (const auto& [id, sent] : remote_down_) {
    if (r->sink_) r->sink_->Send(msgs::Key(sent.key, false));
    if (now - sent.at <= timing_.key_stale) {
      swallow_.Set(id, now);
    } else {
      Trace("키 %s: 다른 PC에서 뗀 신호를 놓친 것으로 보고 이 PC에서는 막지 않음", keymap::Name(sent.key.usage));
    }
  }
  remote_down_.Clear();
  if (r->sink_) r->sink_->Send(msgs::Leave());

  const geom::Side home = r->side_.Opposite();
  const double f = r->ToLocal(r->use_.FractionAt(home, r->align_, vx_, vy_));
  active_ = nullptr;
  screen_->Capture(false, 0, 0);
  if (r->local_use_.Size() != 0) {
    const geom::Point p = r->local_use_.EntryPointAt(r->side_, r->align_, kHomeInset, f);
    screen_->WarpCursor(p.x, p.y);
  }
  Notify(MakeEvent(EvSwitchedHome, r->Name()));
}

}  // namespace core
