// Construction, queries, the event queue and the send rule of the Controller.
#include "core/controller.h"

#include <algorithm>
#include <utility>

#include "core/controller_locked.h"

namespace core {

std::unique_ptr<Controller> NewController(std::shared_ptr<LocalScreen> screen, const geom::Desktop& local,
                                          ControllerSettings settings) {
  return std::unique_ptr<Controller>(new Controller(std::move(screen), local, settings));
}

Controller::Controller(std::shared_ptr<LocalScreen> screen, const geom::Desktop& local, ControllerSettings settings)
    : clock_(settings.clock != nullptr ? *settings.clock : base::RealClock()),
      timing_(settings.timing),
      screen_(std::move(screen)),
      local_(local.Valid()) {}

Controller::~Controller() {
  // Timers and kill tasks may still want mu_: end them while it all exists.
  tasks_.Stop();
  tasks_.Join();
}

void Controller::StampInput() { last_input_.store(clock_.UnixNano(), std::memory_order_relaxed); }

void Controller::Notify(Event event) {
  // Never waits for the node: a full queue drops the event.
  static_cast<void>(events_.TrySend(std::move(event)));
}

bool Controller::SendActive(const proto::Msg& msg) {
  if (!active_) return false;
  RemoteRef r = active_;
  if (r->sink_ && r->sink_->Send(msg)) return true;
  // A lost pointer move does no harm; anything else would leave the two
  // computers disagreeing about keys and buttons, so the peer is dropped.
  if (msg.type != proto::TMove) Overflow(r);
  return false;
}

void Controller::Overflow(const RemoteRef& r) {
  const bool was_gone = r->gone_;
  if (active_ == r) GoHome();
  // A gone remote that is still active waits for a replacement link after
  // its own link ended: that link is already closed and reported, so a send
  // that fails in that window only brings control home.
  if (was_gone) return;
  r->gone_ = true;
  Share();
  StartKill(r);
  Notify(MakeEvent(EvOverflow, r->Name()));
}

void Controller::StartKill(const RemoteRef& r) {
  if (r->killed_ || !r->kill_) return;
  r->killed_ = true;
  auto kill = r->kill_;
  auto started = tasks_.Go("core-kill", [kill](std::stop_token) { kill(); });
  if (!started) {
    Trace("'%s'의 연결을 닫을 작업을 시작하지 못해 바로 닫음: %v", r->Name(), started.error());
    after_unlock_.push_back(std::move(kill));
  }
}

bool Controller::Listed(const RemoteRef& r) const {
  return std::find(remotes_.begin(), remotes_.end(), r) != remotes_.end();
}

void Controller::ReturnHome() {
  Locked lock(*this);
  GoHome();
}

bool Controller::Remote() {
  Locked lock(*this);
  return active_ != nullptr;
}

bool Controller::Controls(const RemoteRef& remote) {
  Locked lock(*this);
  return remote && active_ == remote;
}

ControllerStatus Controller::Status() {
  Locked lock(*this);
  ControllerStatus st;
  if (active_) st.active = active_->Name();
  st.remotes.reserve(remotes_.size());
  for (const RemoteRef& r : remotes_) {
    st.remotes.push_back(RemoteInfo{
        .id = r->ID(),
        .name = r->Name(),
        .side = r->side_,
        .align = r->align_,
        .desk = r->desk_,
        .monitors = static_cast<int>(r->desk_.Size()),
        .active = r == active_,
        .accept_input = r->accept_,
        .auto_side = r->auto_,
        .blocked = r->blocked_,
        .part = r->part_,
        .parts = r->parts_,
    });
  }
  return st;
}

RemoteRef Controller::FindByName(std::string_view name) {
  Locked lock(*this);
  for (const RemoteRef& r : remotes_) {
    if (r->Name() == name) return r;
  }
  return nullptr;
}

std::vector<geom::Segment> Controller::CrossEdges() {
  Locked lock(*this);
  std::vector<geom::Segment> out;
  if (!enabled_) return out;
  for (const RemoteRef& r : remotes_) {
    if (r->gone_ || r->blocked_ || !r->accept_ || r->use_.Size() == 0) continue;
    auto segs = r->local_use_.EdgeSegments(r->side_, r->align_);
    out.insert(out.end(), segs.begin(), segs.end());
  }
  return out;
}

}  // namespace core
