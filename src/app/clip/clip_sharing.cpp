// Clipboard sharing: text to and from the peers, the switch, and the
// peer's clipboard offer this computer holds.
#include "app/clip/clip_sharing.h"

#include <chrono>
#include <utility>

#include "app/batches/lazy_files.h"
#include "app/files/batch.h"
#include "app/link/link_messages.h"
#include "app/settings/node_settings.h"
#include "app/values/values.h"
#include "base/format.h"
#include "base/path_text.h"
#include "base/utf8.h"
#include "i18n/i18n.h"
#include "proto/split.h"
#include "term/term.h"

namespace app::clip {

namespace {

base::Error notLinked() { return base::Error(std::string(i18n::T("연결되어 있지 않습니다"))); }

}  // namespace

ClipSharing::ClipSharing(const settings::Options& o, std::shared_ptr<desktop::ClipboardAccess> desk,
                         link::LinkTable& links, batches::FileBatches& batches, base::TaskGroup& tasks,
                         std::function<proto::Info()> caps, bool share)
    : o_(o),
      desk_(std::move(desk)),
      links_(links),
      batches_(batches),
      tasks_(tasks),
      caps_(std::move(caps)),
      share_(share) {
  // The clipboard lives as long as the desktop that owns it: the task's
  // pointer shares the desktop's ownership.
  if (desktop::Clipboard* clip = desk_->Clipboard()) {
    task_ = std::make_unique<ClipTask>(*this, *desk_, std::shared_ptr<desktop::Clipboard>(desk_, clip),
                                       o_.Timing.clip_poll);
  }
}

void ClipSharing::Start() {
  if (task_) Spawn("clipboard", [this](std::stop_token st) { task_->Run(st); });
}

void ClipSharing::SetShare(bool on) {
  settings::ReportSave(o_.Config->Update([&](config::Config& c) { c.clip_share = on; }));
  share_.store(on);
  proto::Info info = caps_();
  info.clip = desk_->Clipboard() != nullptr && on;
  links_.Broadcast(link::InfoMsg(info));
}

bool ClipSharing::On() const { return desk_->Clipboard() != nullptr && share_.load(); }

bool ClipSharing::TakesOffers() const {
  return (desk_->LazyPaste() || desk_->CanPublishVirtual()) && desk_->Clipboard() != nullptr && share_.load();
}

void ClipSharing::PushedFiles(const std::string& peer, const std::vector<std::filesystem::path>& tops,
                              const std::string& name) {
  std::vector<std::string> paths;
  for (const auto& p : tops) paths.push_back(base::UTF8(p));
  // A pushed clipboard batch is newer than any offer still held.
  SetOffer(nullptr);
  ReceiveFiles(base::PeerText(peer), paths, name);
}

void ClipSharing::ReceiveText(const std::string& peer, const std::string& text) {
  if (!On() || !task_) return;
  ClipIn in;
  in.kind = ClipIn::Kind::kText;
  in.from = peer;
  // A peer's bytes may be anything; the clipboard gets valid UTF-8.
  base::utf8::AppendValid(in.text, text);
  if (!task_->Push(std::move(in))) {
    term::Debugf("클립보드: 받은 내용이 밀려 '%s'의 내용 하나를 건너뜀", base::PeerText(peer));
  }
}

void ClipSharing::ReceiveFiles(const std::string& peer, const std::vector<std::string>& paths,
                               const std::string& name) {
  if (!task_) return;
  ClipIn in;
  in.kind = ClipIn::Kind::kFiles;
  in.from = peer;
  in.files = paths;
  in.name = name;
  if (!task_->PushWait(std::move(in), tasks_.Token(), o_.Timing.clip_room)) {
    term::Debugf("클립보드: '%s'에서 받은 파일을 넣지 못함(밀림)", base::PeerText(peer));
  }
}

bool ClipSharing::AnyPeer() {
  for (const link::LinkRef& l : links_.All()) {
    if ((!l->IsDone() || l->Replaced()) && l->PeerClip()) return true;
  }
  for (const link::EndedLink& e : links_.Ended()) {
    if (handingOver(e)) return true;
  }
  return false;
}

bool ClipSharing::handingOver(const link::EndedLink& e) const {
  return e.kind == link::EndKind::kHandedOver && Now() - e.at <= link::kHandOverFor;
}

int ClipSharing::SendText(const std::string& text, std::map<std::string, TextTo>& to) {
  const uint32_t seq = seq_.fetch_add(1) + 1;
  // One chunk list, shared by every link.
  const std::vector<proto::Msg> chunks = proto::SplitClip(seq, text);
  to.clear();
  // A peer whose link was handed over to one yet to come gets the text on
  // that link. The ends are read before the links: a link entered between
  // the two is found in one or the other.
  for (const link::EndedLink& e : links_.Ended()) {
    if (handingOver(e)) to[e.id] = TextTo{nullptr, e.started, e.at};
  }
  int count = 0;
  for (const link::LinkRef& l : links_.All()) {
    if (!l->PeerClip()) continue;
    // A link the peer replaced already: its successor, yet to be entered
    // here, takes the text.
    if (l->Replaced()) {
      to[l->ID()] = TextTo{l, l->Peer().Started(), std::nullopt};
      continue;
    }
    if (l->IsDone()) continue;
    const link::Link::ClipSend sent = l->SendClipText(chunks);
    if (sent == link::Link::ClipSend::kSent) {
      ++count;
      to[l->ID()] = TextTo{l, l->Peer().Started(), std::nullopt};
      continue;
    }
    // A link replaced meanwhile: the link that stays takes the text.
    if (l->Replaced()) {
      to[l->ID()] = TextTo{l, l->Peer().Started(), std::nullopt};
      term::Debugf("클립보드: 새 연결로 바뀐 '%s'의 연결로는 글자를 보내지 못함(새 연결로 보냄)", l->Shown());
      continue;
    }
    term::Printf("⚠ '%s'(으)로 글자를 보내지 못했습니다: %v", l->Shown(),
                 sent == link::Link::ClipSend::kClosed ? values::errLinkClosed() : values::errClipBusy());
  }
  return count;
}

void ClipSharing::Flush(const std::string& peer_id) {
  if (task_) task_->Flush(peer_id);
}

void ClipSharing::TookOver(const std::string& peer_id) {
  if (task_) task_->Flush(peer_id);
}

void ClipSharing::LinkUp() {
  if (task_) task_->LinkUp();
}

void ClipSharing::OnOffer(link::Link& l, uint32_t seq, proto::FileList list) {
  if (list.purpose != files::kPurposeClip) return;
  if (!On()) return;
  auto offer = std::make_shared<ClipOffer>();
  offer->peer_id = l.ID();
  offer->peer = l.Shown();
  offer->seq = seq;
  offer->list = std::move(list);
  offer->at = Now();
  if (desk_->CanPublishVirtual()) {
    if (auto set = batches::NewLazySet(batches_.Self(), offer->peer_id, offer->peer, seq, offer->list); set) {
      offer->set = std::move(*set);
    } else {
      term::Debugf("클립보드: '%s'의 목록으로 가상 파일을 만들지 못함: %v", offer->peer, set.error());
    }
  }
  SetOffer(offer);
  term::Debugf("클립보드: '%s'에서 복사한 %s(%s)의 목록을 받음(붙여넣을 때 가져옴)", offer->peer,
               files::ListName(offer->list), files::SizeText(offer->list.total));
  if (offer->set) {
    PlaceVirtual(offer);
  } else if (!desk_->LazyPaste()) {
    // The link's file task must not wait for the fetch to be asked.
    Spawn("clipboard fetch", [this, offer](std::stop_token) { (void)FetchNow(offer); });
  }
  // With interception and no set, the offer waits for the paste chord.
}

void ClipSharing::SetOffer(std::shared_ptr<ClipOffer> offer) {
  std::shared_ptr<ClipOffer> was;
  {
    std::lock_guard lock(offer_mu_);
    was = std::exchange(offer_, offer);
  }
  // The replaced offer's files stop being fetched, or go, once nobody
  // reads them.
  if (was && was != offer) withdraw(*was);
}

void ClipSharing::withdraw(const ClipOffer& offer) {
  if (!offer.set) return;
  // Every newer copy, whatever it holds, takes the old files away from
  // where they were shown, not only from the clipboard.
  desk_->VirtualWithdraw(offer.set);
  offer.set->Release();
}

void ClipSharing::ClearOffer(const std::shared_ptr<ClipOffer>& offer) {
  if (!offer) return;
  {
    std::lock_guard lock(offer_mu_);
    // A newer offer that took the slot meanwhile stays.
    if (offer_ != offer) return;
    offer_.reset();
  }
  withdraw(*offer);
}

void ClipSharing::DropOffer(const std::string& peer_id, uint32_t seq) {
  std::shared_ptr<ClipOffer> was = OfferNow();
  if (!was || was->peer_id != peer_id || was->seq != seq) return;
  ClearOffer(was);
  term::Debugf("클립보드: '%s'에서 새로 복사해 %s의 목록을 잊음", was->peer, files::ListName(was->list));
  if (!was->placed.load() || !task_) return;
  // The file task that reports the withdrawal never waits for the
  // clipboard task; a request that finds no room is dropped.
  Spawn("clipboard unvirtual", [this, was](std::stop_token stop) {
    ClipIn in;
    in.kind = ClipIn::Kind::kUnvirtual;
    in.from = was->peer;
    in.offer = was;
    (void)task_->PushWait(std::move(in), stop, o_.Timing.clip_room);
  });
}

std::shared_ptr<ClipOffer> ClipSharing::OfferNow() const {
  std::lock_guard lock(offer_mu_);
  return offer_;
}

void ClipSharing::PlaceVirtual(const std::shared_ptr<ClipOffer>& offer) {
  if (!offer || !task_) return;
  Spawn("clipboard virtual", [this, offer](std::stop_token stop) {
    ClipIn in;
    in.kind = ClipIn::Kind::kVirtual;
    in.from = offer->peer;
    in.offer = offer;
    if (!task_->PushWait(std::move(in), stop, o_.Timing.clip_room) && !stop.stop_requested()) {
      term::Debugf("클립보드: 가상 파일을 넣지 못함(밀림)");
    }
  });
}

base::Result<void> ClipSharing::FetchNow(const std::shared_ptr<ClipOffer>& offer) {
  if (!offer) return base::Fail(values::errLazyGone());
  link::LinkRef l = links_.Find(offer->peer_id);
  // Without a link the offer stays pending: the peer may come back.
  if (!l || l->IsDone()) return base::Fail(notLinked());
  if (offer->list.total > files::kMaxClipFiles) {
    term::Printf("⚠ '%s'에서 복사한 %s은(는) 크기 제한을 초과하여(%s) 받지 않았습니다.", offer->peer,
                 files::ListName(offer->list), files::SizeText(offer->list.total));
    return base::Fail(
        base::Error(i18n::Tf("⚠ '%s'에서 복사한 %s은(는) 크기 제한을 초과하여(%s) 받지 않았습니다.", offer->peer,
                             files::ListName(offer->list), files::SizeText(offer->list.total))));
  }
  auto done = [this, offer](std::vector<std::filesystem::path> tops, std::optional<base::Error> err) {
    if (err) {
      term::Printf("⚠ '%s'에서 복사한 파일을 받지 못했습니다: %v", offer->peer, *err);
      return;
    }
    ClearOffer(offer);
    std::vector<std::string> paths;
    for (const auto& p : tops) paths.push_back(base::UTF8(p));
    ReceiveFiles(offer->peer, paths, files::ListName(offer->list));
  };
  // Through the offer's set when it has one, so bytes it has already
  // staged are not fetched twice and the set keeps them.
  if (offer->set) {
    offer->set->FetchAll(std::move(done));
    return {};
  }
  auto req = std::make_shared<files::FetchReq>();
  req->expect = offer->list;
  req->done = std::move(done);
  l->Files().AskFetch(offer->seq, req, values::errLinkClosed());
  return {};
}

base::TimePoint ClipSharing::Now() const { return o_.Clock ? o_.Clock->Now() : base::RealClock().Now(); }

}  // namespace app::clip
