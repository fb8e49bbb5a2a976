// The registry of remotes: adding, removing, places, fitting monitors,
// sharing one place among several peers, and a replacement link taking over.
#include <algorithm>
#include <map>
#include <utility>

#include "core/controller.h"
#include "core/controller_locked.h"
#include "core/messages.h"

namespace core {

void Controller::Fit(core::Remote& r) {
  r.use_ = r.desk_.Limit(r.side_.Opposite(), r.align_, per_pc_);
  r.local_use_ = local_.Limit(r.side_, r.align_, per_pc_);
}

void Controller::Share() {
  // Group the live remotes by place; each group is ordered by name.
  std::map<std::pair<std::uint8_t, std::uint8_t>, std::vector<core::Remote*>> groups;
  for (const RemoteRef& r : remotes_) {
    if (r->gone_) continue;
    groups[{r->side_.Bits(), static_cast<std::uint8_t>(r->align_)}].push_back(r.get());
  }
  for (auto& [place, members] : groups) {
    std::stable_sort(members.begin(), members.end(),
                     [](const core::Remote* a, const core::Remote* b) { return NameLess(*a, *b); });
    for (size_t i = 0; i < members.size(); ++i) {
      members[i]->part_ = static_cast<int>(i);
      members[i]->parts_ = static_cast<int>(members.size());
    }
  }
}

RemoteRef Controller::AddRemote(RemoteOptions options) {
  Locked lock(*this);
  RemoteRef r(new core::Remote(std::move(options)));
  Fit(*r);

  // A link that broke while its peer was controlled waits, still active, for
  // a replacement: this one takes over from it.
  RemoteRef from;
  if (active_ && active_->gone_ && active_->ID() == r->ID()) {
    from = active_;
    if (r->desk_.Size() == 0) {
      r->desk_ = from->desk_;
      Fit(*r);
    }
  }
  for (auto it = remotes_.begin(); it != remotes_.end();) {
    const RemoteRef& old = *it;
    if (old->ID() != r->ID()) {
      ++it;
      continue;
    }
    if (r->desk_.Size() == 0 && old->desk_.Size() != 0) {
      r->desk_ = old->desk_;
      Fit(*r);
    }
    old->gone_ = true;
    if (old == active_) from = old;
    it = remotes_.erase(it);
  }
  remotes_.push_back(r);
  Share();

  if (from && !Handover(from, r)) {
    Trace("'%s': 새 연결로 제어를 넘기지 못해 이 PC로 돌아옴", r->Name());
    GoHome();
  }
  return r;
}

bool Controller::Handover(const RemoteRef& from, const RemoteRef& to) {
  if (buttons_ != 0) return false;
  if (to->use_.Size() == 0 || to->blocked_ || !to->accept_) return false;
  if (to->side_ != from->side_ || to->align_ != from->align_) return false;
  if (!to->use_.Contains(vx_, vy_)) {
    const geom::Point p = to->use_.Nearest(vx_, vy_);
    vx_ = p.x;
    vy_ = p.y;
  }
  if (!to->sink_ || !to->sink_->Send(msgs::Enter(vx_, vy_))) return false;
  active_ = to;
  // The old link's peer released what it held when that link ended.
  remote_down_.Clear();
  return true;
}

void Controller::RemoveRemoteAfter(const RemoteRef& remote, base::Duration wait) {
  if (!remote) return;
  Locked lock(*this);
  if (active_ == remote) {
    if (wait <= base::Duration::zero()) {
      GoHome();
    } else {
      std::weak_ptr<core::Remote> weak = remote;
      auto started = tasks_.Go("core-remove-timer", [this, weak, wait](std::stop_token stop) {
        if (!clock_.Sleep(stop, wait)) return;
        Locked lock(*this);
        RemoteRef r = weak.lock();
        if (r && active_ == r) GoHome();
      });
      if (!started) GoHome();  // no replacement can be waited for
    }
  }
  remote->gone_ = true;
  remotes_.erase(std::remove(remotes_.begin(), remotes_.end(), remote), remotes_.end());
  Share();
}

void Controller::UpdateRemoteDesktop(const RemoteRef& remote, const geom::Desktop& desktop) {
  if (!remote) return;
  Locked lock(*this);
  remote->desk_ = desktop.Valid();
  Fit(*remote);
  if (active_ != remote) return;
  if (remote->use_.Size() == 0) {
    GoHome();
    return;
  }
  if (!remote->use_.Contains(vx_, vy_)) {
    const geom::Point p = remote->use_.Nearest(vx_, vy_);
    vx_ = p.x;
    vy_ = p.y;
  }
}

void Controller::SetLocalDesktop(const geom::Desktop& desktop) {
  Locked lock(*this);
  geom::Desktop valid = desktop.Valid();
  if (valid.Equal(local_)) return;
  local_ = std::move(valid);
  for (const RemoteRef& r : remotes_) Fit(*r);
  if (active_ && !Listed(active_)) Fit(*active_);
  if (active_ && local_.Size() != 0) {
    const geom::Point park = local_.Primary().Center();
    park_x_ = park.x;
    park_y_ = park.y;
    screen_->Capture(true, park_x_, park_y_);
  }
}

void Controller::SetPlace(const RemoteRef& remote, geom::Place place) {
  if (!remote) return;
  Locked lock(*this);
  if (remote->side_ == place.side && remote->align_ == place.align) return;
  if (active_ == remote) GoHome();
  remote->side_ = place.side;
  remote->align_ = place.align;
  Fit(*remote);
  Share();
}

void Controller::ConfirmSide(const RemoteRef& remote) {
  if (!remote) return;
  Locked lock(*this);
  remote->auto_ = false;
}

void Controller::SetAcceptInput(const RemoteRef& remote, bool on) {
  if (!remote) return;
  Locked lock(*this);
  remote->accept_ = on;
  if (!on && active_ == remote) GoHome();
}

void Controller::SetBlocked(const RemoteRef& remote, bool on) {
  if (!remote) return;
  Locked lock(*this);
  // Blocking only keeps the pointer from entering; an active remote stays.
  remote->blocked_ = on;
}

void Controller::SetEnabled(bool on) {
  Locked lock(*this);
  enabled_ = on;
  if (!on) GoHome();
}

bool Controller::Release(const RemoteRef& remote) {
  if (!remote) return false;
  Locked lock(*this);
  if (active_ != remote) return false;
  GoHome();
  return true;
}

}  // namespace core
