#include "app/link_side.h"

#include "app/files/batch.h"
#include "base/format.h"

namespace app {

LinkSide::LinkSide(const Options& o, const std::atomic<bool>& allow_remote, NodeSettings& settings, ClipSharing& clip,
                   PasteInterception& paste, FileDrags& drags, FileBatches& batches, NodeCalls node)
    : o_(o),
      allow_remote_(allow_remote),
      settings_(settings),
      clip_(clip),
      paste_(paste),
      drags_(drags),
      batches_(batches),
      node_(std::move(node)) {}

void LinkSide::OnOffer(Link& l, uint32_t seq, proto::FileList list) {
  if (list.purpose == kPurposeDrag) {
    drags_.OfferArrived(l, seq, list);
    return;
  }
  clip_.OnOffer(l, seq, std::move(list));
}

void LinkSide::DragArrived(FilePipe* pipe, uint32_t seq, const std::string& peer,
                           const std::vector<std::filesystem::path>& tops, const std::string& name) {
  drags_.Arrived(pipe, seq, base::PeerText(peer), tops, name);
}

}  // namespace app
