#include "app/link_side.h"

#include "app/files/batch.h"
#include "base/format.h"
#include "term/term.h"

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

void LinkSide::OpenTaskManager(const std::string& peer) {
  Spawn("task manager", [this, peer](std::stop_token) {
    if (auto opened = task_manager_.OpenTaskManager(); !opened) {
      term::Debugf("작업 관리자 단축키: 이 컴퓨터의 프로그램을 열지 못함: %v", opened.error());
      return;
    }
    term::Debugf("작업 관리자 단축키: '%s'에서 눌러 이 컴퓨터의 프로그램을 엶", peer);
  });
}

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
