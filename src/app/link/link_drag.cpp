// The link's records of file drags: which drag an incoming batch or offer
// belongs to, and how the peer's input ends a drag it carried in.
#include "app/link/link_drag.h"

#include "app/link/link_host.h"
#include "term/term.h"

namespace app::link {

namespace {

// Lists whose tags are kept: batches of one link arrive one at a time and
// offers are few, so a tag is taken long before this many others follow.
constexpr size_t kDragTags = 16;

}  // namespace

void LinkDrags::StartIn() {
  std::lock_guard lock(mu_);
  in_ = std::make_shared<DragState>(DragState{.held = true, .started = clock_.Now()});
  incoming_.store(true, std::memory_order_release);
  term::Debugf("'%s'에서 파일을 끌며 넘어옴", shown_);
}

bool LinkDrags::inputLocked(const proto::Msg& m) {
  std::lock_guard lock(mu_);
  if (!in_) return false;
  if (m.type == proto::TButton && !m.down && m.button == input::Button::Left) {
    // Before the local drag has begun nothing here holds the button: the
    // release only says that the files are not to be dropped. Once it has
    // begun, the release is the drop. Only the drag's own release is
    // swallowed: later clicks must reach this computer whole, or a press
    // would stay down.
    if (in_->pressed || !in_->held) return false;
    in_->held = false;
    return true;
  }
  if (m.type == proto::TLeave) {
    if (in_->pressed) {
      host_.OnDragLeave();
    } else {
      in_->held = false;
    }
  }
  return false;
}

std::shared_ptr<DragState> LinkDrags::current() {
  if (in_) return in_;
  if (back_ && clock_.Now() - back_->started < kDragBackValid) return back_;
  return nullptr;
}

void LinkDrags::Tag(uint32_t seq) {
  std::lock_guard lock(mu_);
  for (const auto& [s, tag] : tags_) {
    if (s == seq) return;  // a later piece of the same list
  }
  if (tags_.size() >= kDragTags) tags_.erase(tags_.begin());
  tags_.emplace_back(seq, current());
}

std::shared_ptr<DragState> LinkDrags::TakeTag(uint32_t seq) {
  std::lock_guard lock(mu_);
  for (auto it = tags_.begin(); it != tags_.end(); ++it) {
    if (it->first == seq) {
      auto tag = std::move(it->second);
      tags_.erase(it);
      return tag;
    }
  }
  return nullptr;
}

}  // namespace app::link
