// What happens at a screen edge when no ordinary crossing takes place:
// pushing an automatically placed peer to a side, hints, and waking a peer
// whose display sleeps.
#include <cstdlib>
#include <string>
#include <utility>

#include "core/controller.h"
#include "core/controller_locked.h"
#include "i18n/i18n.h"

namespace core {
namespace {

// No linked computer lies beyond that edge of this PC's screen.
std::string NoPeerBeyond(geom::Side side) {
  // A sentence for each edge, so that each language puts its side words
  // where it wants them ("Am linken Rand ...", "beyond the left edge ...").
  if (side == geom::Left) return std::string(i18n::T("이 PC 화면의 왼쪽 끝에는 연결된 PC가 없습니다."));
  if (side == geom::Right) return std::string(i18n::T("이 PC 화면의 오른쪽 끝에는 연결된 PC가 없습니다."));
  if (side == geom::Top) return std::string(i18n::T("이 PC 화면의 위쪽 끝에는 연결된 PC가 없습니다."));
  return std::string(i18n::T("이 PC 화면의 아래쪽 끝에는 연결된 PC가 없습니다."));
}

}  // namespace

void Controller::EndPush() {
  edge_side_ = geom::None;
  edge_count_ = 0;
}

geom::Side Controller::Pushing(geom::Side hits, std::int32_t y) {
  // Only a push against the middle of a left or right edge counts; a corner
  // is too easily hit by accident.
  geom::Side side = geom::None;
  if (!hits.Has(geom::Top) && !hits.Has(geom::Bottom)) {
    if (hits.Has(geom::Left)) {
      side = geom::Left;
    } else if (hits.Has(geom::Right)) {
      side = geom::Right;
    }
  }
  if (side.IsNone()) {
    EndPush();
    return geom::None;
  }
  return Streak(side, y) ? side : geom::None;
}

bool Controller::Streak(geom::Side side, std::int32_t along) {
  const base::TimePoint now = Now();
  const std::int64_t drift = std::llabs(std::int64_t{along} - edge_y_);
  if (side != edge_side_ || drift > timing_.push_drift || now - edge_last_ > timing_.push_gap) {
    edge_side_ = side;
    edge_y_ = along;
    edge_count_ = 0;
    edge_start_ = now;
  }
  edge_last_ = now;
  if (edge_count_ < timing_.push_events) ++edge_count_;
  return edge_count_ >= timing_.push_events && now - edge_start_ >= timing_.push_time;
}

bool Controller::PushInto(const RemoteRef& r, geom::Side side, std::int32_t x, std::int32_t y) {
  const bool across = side == geom::Left || side == geom::Right;
  if (!Streak(side, across ? y : x)) return false;
  EndPush();
  if (WaitWake(*r)) return false;
  return PlaceAndEnter(r, side, x, y);
}

bool Controller::PlaceAndEnter(const RemoteRef& r, geom::Side side, std::int32_t x, std::int32_t y) {
  r->side_ = side;
  r->align_ = geom::AlignCenter;
  r->auto_ = false;
  Fit(*r);
  Share();
  EndPush();
  Trace("'%s': 미는 방향(%s)으로 자동 배치", r->Name(), side.String());
  Event ev = MakeEvent(EvAutoSide, r->Name());
  ev.side = side;
  Notify(std::move(ev));
  return Enter(r, side, x, y, {});
}

void Controller::Hint(const std::string& key, base::Duration every, std::string text, std::string short_text) {
  const base::TimePoint now = Now();
  auto it = hint_at_.find(key);
  if (it != hint_at_.end() && now - it->second < every) return;
  hint_at_.insert_or_assign(key, now);
  Event ev = MakeEvent(EvHint, "");
  ev.text = std::move(text);
  ev.short_text = std::move(short_text);
  Notify(std::move(ev));
}

bool Controller::EdgeHint(geom::Side hits, std::int32_t x, std::int32_t y) {
  if (remotes_.empty()) return false;
  if (!enabled_) {
    Hint("disabled", timing_.hint_disabled_every,
         std::string(i18n::T("다른 PC 제어가 꺼져 있습니다. (켜기: 여기에 '설정' 입력)")),
         std::string(i18n::T("다른 PC 제어가 꺼져 있습니다.")));
    return false;
  }

  // An edge that faces a peer which could not be entered: say why, if it is
  // something the user can act on.
  for (geom::Side side : geom::AllSides) {
    if (!hits.Has(side)) continue;
    for (const RemoteRef& r : remotes_) {
      if (r->gone_ || r->auto_ || r->side_ != side || !OnEdge(*r, x, y)) continue;
      if (!r->accept_) {
        Hint("noaccept:" + r->ID(), timing_.hint_peer_every, i18n::Tf("'%s'에서 제어를 허용하지 않습니다.", r->Name()),
             "");
      } else if (r->desk_.Size() == 0) {
        Hint("nodesk:" + r->ID(), timing_.hint_peer_every, i18n::Tf("'%s'의 화면 정보를 받지 못했습니다.", r->Name()),
             "");
      }
      // Otherwise it is blocked, busy or held back for waking: no hint.
      return false;
    }
  }

  const geom::Side side = Pushing(hits, y);
  if (side.IsNone()) return false;

  RemoteRef only;
  int live = 0;
  for (const RemoteRef& r : remotes_) {
    if (r->gone_) continue;
    ++live;
    if (!only) only = r;
  }
  // A peer the user blocked is not entered by a push either.
  if (live == 1 && only->auto_ && only->accept_ && !only->blocked_ && only->desk_.Size() != 0 &&
      local_.FrameHits(x, y).Has(side)) {
    return PlaceAndEnter(only, side, x, y);
  }

  std::string where;
  for (const RemoteRef& r : remotes_) {
    if (r->gone_) continue;
    if (!where.empty()) where += ", ";
    where += i18n::Tf("'%s'은(는) %s", r->Name(), r->Place().Beside());
  }
  const std::string word = i18n::Current().Code() == "ko" ? side.Korean() : side.String();
  // Unless exactly one peer is live, the command names the first listed one:
  // a peer dropped after a failed send stays listed until its link ends, and
  // it normally comes straight back under the same name.
  std::string command = "배치 ";
  if (live != 1) command += remotes_.front()->Name() + " ";
  command += word;
  const std::string none = NoPeerBeyond(side);
  Hint("empty:" + side.String(), timing_.hint_empty_every,
       none + " " + i18n::Tf("지금 %s에 있습니다. → 그쪽으로 옮기려면 여기에 '%s' 입력", where, command), none);
  return false;
}

bool Controller::WaitWake(core::Remote& r) {
  if (!r.asleep_) return false;
  const base::TimePoint now = Now();
  if (r.wake_at_ && now - *r.wake_at_ <= timing_.wake_again) return now - *r.wake_at_ < timing_.wake_wait;
  r.wake_at_ = now;
  Notify(MakeEvent(EvWake, r.Name(), r.ID()));
  return true;
}

void Controller::SetDisplayOff(const RemoteRef& remote, bool off) {
  if (!remote) return;
  Locked lock(*this);
  remote->asleep_ = off;
  if (off) {
    if (active_ == remote) GoHome();
  } else {
    remote->wake_at_.reset();
  }
}

}  // namespace core
