#include "app/link_side.h"

#include "app/files/batch.h"
#include "base/format.h"

namespace app {

LinkSide::LinkSide(const settings::Options& o, desktop::FrontWindow& front, desktop::TaskManager& task_manager,
                   const std::atomic<bool>& allow_remote, settings::NodeSettings& settings, clip::ClipSharing& clip,
                   clip::PasteInterception& paste, drag::FileDrags& drags, batches::FileBatches& batches,
                   NodeCalls node)
    : o_(o),
      front_(front),
      task_manager_(task_manager),
      allow_remote_(allow_remote),
      settings_(settings),
      clip_(clip),
      paste_(paste),
      drags_(drags),
      batches_(batches),
      node_(std::move(node)) {}

void LinkSide::OnOffer(link::Link& l, uint32_t seq, proto::FileList list) {
  if (list.purpose == files::kPurposeDrag) {
    drags_.OfferArrived(l, seq, list);
    return;
  }
  clip_.OnOffer(l, seq, std::move(list));
}

void LinkSide::DragArrived(files::FilePipe* pipe, uint32_t seq, const std::string& peer,
                           const std::vector<std::filesystem::path>& tops, const std::string& name) {
  drags_.Arrived(pipe, seq, base::PeerText(peer), tops, name);
}

}  // namespace app
