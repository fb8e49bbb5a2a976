// File drags carried over an edge into a peer, and handed back from it.
#include <utility>

#include "core/controller.h"
#include "core/controller_locked.h"

namespace core {

bool Controller::DragEdge(std::int32_t x, std::int32_t y) {
  if (!drag_ || !enabled_) return false;
  // A drag that has just come home is not carried straight out again.
  if (drag_home_at_ && Now() - *drag_home_at_ < timing_.drag_back_hold) return false;
  const geom::Side hits = local_.EdgeHits(x, y);
  if (hits.IsNone()) return false;
  for (geom::Side side : geom::AllSides) {
    if (!hits.Has(side)) continue;
    RemoteRef r = Neighbor(side, x, y);
    if (!r || !r->drag_) continue;
    if (WaitWake(*r)) return false;
    std::vector<std::string> files = drag_->Files();
    if (!files.empty()) {
      drag_watch_ = false;
      return Enter(r, side, x, y, std::move(files));
    }
    drag_watch_ = true;
    drag_->Watch(x, y);
    return false;
  }
  return false;
}

DragHomeResult Controller::DragHome(const RemoteRef& remote, bool own) {
  Locked lock(*this);
  const std::uint32_t left = input::ButtonMask(input::Button::Left);
  if (!remote || active_ != remote || buttons_ != left) return {};
  DragHomeResult out;
  out.ok = true;
  if (own) out.files = drag_files_;
  // The coming local release ends the drag that now goes on here.
  remote_buttons_ &= ~left;
  home_drag_ = true;
  drag_home_at_ = Now();
  GoHome();
  return out;
}

bool Controller::HomeDragHeld() {
  Locked lock(*this);
  return home_drag_ && !active_ && (buttons_ & input::ButtonMask(input::Button::Left)) != 0;
}

void Controller::SetDragProbe(std::shared_ptr<DragProbe> probe) {
  Locked lock(*this);
  if (drag_ && drag_watch_) drag_->Stop();
  drag_ = std::move(probe);
  drag_watch_ = false;
}

void Controller::SetDrag(const RemoteRef& remote, bool on) {
  if (!remote) return;
  Locked lock(*this);
  remote->drag_ = on;
}

void Controller::SetDragOut(const RemoteRef& remote, bool on) {
  if (!remote) return;
  Locked lock(*this);
  remote->drag_out_ = on;
}

}  // namespace core
