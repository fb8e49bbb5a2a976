#include "app/link/link_messages.h"

#include <utility>

namespace app::link {

void CoalesceMoves(std::vector<proto::Msg>& batch) {
  size_t keep = 0;
  for (size_t i = 0; i < batch.size(); ++i) {
    if (batch[i].type == proto::TMove && i + 1 < batch.size() && batch[i + 1].type == proto::TMove) continue;
    if (keep != i) batch[keep] = std::move(batch[i]);
    ++keep;
  }
  batch.resize(keep);
}

proto::Msg ScreenMsg(const geom::Desktop& desk) {
  proto::Msg m;
  m.type = proto::TScreen;
  m.data = proto::Marshal(proto::Screen{desk.Rects()});
  return m;
}

proto::Msg InfoMsg(const proto::Info& info) {
  proto::Msg m;
  m.type = proto::TInfo;
  m.data = proto::Marshal(info);
  return m;
}

proto::Msg ByeMsg(std::string_view reason) {
  proto::Msg m;
  m.type = proto::TBye;
  m.data = std::string(reason);
  return m;
}

}  // namespace app::link
