// The link's records of file drags: which drag an incoming batch or offer
// belongs to.
#include "app/link/link.h"

namespace app {

namespace {

// Lists whose tags are kept: batches of one link arrive one at a time and
// offers are few, so a tag is taken long before this many others follow.
constexpr size_t kDragTags = 16;

}  // namespace

std::shared_ptr<DragState> Link::currentDragIn() {
  if (drag_in_) return drag_in_;
  if (drag_back_ && Clock().Now() - drag_back_->started < kDragBackValid) return drag_back_;
  return nullptr;
}

void Link::tagDrag(uint32_t seq) {
  std::lock_guard lock(drag_mu_);
  for (const auto& [s, tag] : drag_tags_) {
    if (s == seq) return;  // a later piece of the same list
  }
  if (drag_tags_.size() >= kDragTags) drag_tags_.erase(drag_tags_.begin());
  drag_tags_.emplace_back(seq, currentDragIn());
}

std::shared_ptr<DragState> Link::TakeDragTag(uint32_t seq) {
  std::lock_guard lock(drag_mu_);
  for (auto it = drag_tags_.begin(); it != drag_tags_.end(); ++it) {
    if (it->first == seq) {
      auto tag = std::move(it->second);
      drag_tags_.erase(it);
      return tag;
    }
  }
  return nullptr;
}

}  // namespace app
