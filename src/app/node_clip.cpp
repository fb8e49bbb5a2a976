// The node's side of clipboard sharing and of offers: text to and from the
// peers, the offer table and its fetches, and the peer's clipboard offer
// this computer holds.
#include <chrono>
#include <utility>

#include "app/clip_task.h"
#include "app/files/batch.h"
#include "app/files/collect.h"
#include "app/files/offers.h"
#include "app/node.h"
#include "app/values.h"
#include "base/format.h"
#include "base/path_text.h"
#include "base/try.h"
#include "base/utf8.h"
#include "i18n/i18n.h"
#include "proto/split.h"
#include "ui/ui.h"

namespace app {

namespace {

base::Error notLinked() { return base::Error(std::string(i18n::T("연결되어 있지 않습니다"))); }

}  // namespace

bool Node::clipOn() const { return o_.Clipboard != nullptr && clip_share_.load(); }

void Node::ReceiveClip(const std::string& peer, const std::string& text) {
  if (!clipOn() || !clip_) return;
  ClipIn in;
  in.kind = ClipIn::Kind::kText;
  in.from = peer;
  // A peer's bytes may be anything; the clipboard gets valid UTF-8.
  base::utf8::AppendValid(in.text, text);
  if (!clip_->Push(std::move(in))) {
    ui::Debugf("클립보드: 받은 내용이 밀려 '%s'의 내용 하나를 건너뜀", base::PeerText(peer));
  }
}

void Node::ReceiveClipFiles(const std::string& peer, const std::vector<std::string>& paths, const std::string& name) {
  if (!clip_) return;
  ClipIn in;
  in.kind = ClipIn::Kind::kFiles;
  in.from = peer;
  in.files = paths;
  in.name = name;
  if (!clip_->PushWait(std::move(in), tasks_.Token(), o_.Timing.clip_room)) {
    ui::Debugf("클립보드: '%s'에서 받은 파일을 넣지 못함(밀림)", base::PeerText(peer));
  }
}

bool Node::AnyClipPeer() {
  for (const LinkRef& l : links_->All()) {
    if (!l->IsDone() && l->PeerClip()) return true;
  }
  return false;
}

int Node::SendClip(const std::string& text) {
  const uint32_t seq = clip_seq_.fetch_add(1) + 1;
  // One chunk list, shared by every link.
  const std::vector<proto::Msg> chunks = proto::SplitClip(seq, text);
  int count = 0;
  for (const LinkRef& l : links_->All()) {
    if (l->IsDone() || !l->PeerClip()) continue;
    switch (l->SendClipText(chunks)) {
      case Link::ClipSend::kSent:
        ++count;
        break;
      case Link::ClipSend::kClosed:
        ui::Printf("⚠ '%s'(으)로 글자를 보내지 못했습니다: %v", l->Shown(), errLinkClosed());
        break;
      case Link::ClipSend::kBusy:
        ui::Printf("⚠ '%s'(으)로 글자를 보내지 못했습니다: %v", l->Shown(), errClipBusy());
        break;
    }
  }
  return count;
}

void Node::FlushClip(const std::string& peer_id) {
  if (clip_ && o_.Clipboard) clip_->Flush(peer_id);
}

base::Result<void> Node::OfferOrSend(const std::string& peer_id, const std::vector<std::string>& paths,
                                     std::string_view purpose) {
  LinkRef l = links_->Find(peer_id);
  if (!l || l->IsDone()) return base::Fail(notLinked());
  if (!AcceptsOffer(l->Peer().Offer(), purpose)) return SendFiles(peer_id, paths, purpose);
  Collected c = TRY(CollectFiles(paths, 0));
  c.list.purpose = std::string(purpose);
  if (c.list.total < kLazyMin) return sendList(l, c.list, 0, c.sources);
  const std::string json = proto::Marshal(c.list);
  if (json.size() > static_cast<size_t>(kMaxFileList)) {
    return base::Fail(base::Error(std::string(i18n::T("파일이 너무 많습니다"))));
  }
  const uint32_t seq = file_seq_.fetch_add(1) + 1;
  // Registered before the first piece leaves, so a fetch that follows at
  // once finds it.
  offers_.Put(seq, Offer{peer_id, c.list, c.sources, {}});
  std::vector<proto::Msg> pieces = proto::Split(proto::TFile, seq, proto::FileOffer, json);
  if (!l->Files().SendOffer(pieces)) return base::Fail(errLinkClosed());
  ui::Debugf("파일 목록만 보냄(붙여넣거나 놓을 때 보냄): %s(%s, %d개, %s) → '%s'", ListName(c.list),
             SizeText(c.list.total), static_cast<int64_t>(c.list.items.size()), c.list.purpose, l->Shown());
  return {};
}

void Node::WithdrawClipOffers() {
  for (auto& [seq, offer] : offers_.TakeClip()) {
    LinkRef l = links_->Find(offer.peer);
    if (!l || l->IsDone()) continue;
    l->Send(FileMsg(proto::FileOfferEnd, seq));
    ui::Debugf("클립보드: 새로 복사해서 '%s'에 보내 둔 %s의 목록을 거둠", l->Shown(), ListName(offer.list));
  }
}

void Node::ServeFetch(const LinkRef& l, uint32_t seq) {
  auto offer = offers_.Get(seq);
  if (!offer || offer->peer != l->ID()) {
    // The receiving side translates the reason.
    l->Send(
        FileMsg(proto::FileCancel, seq, std::string(i18n::Key("보낼 파일이 더 이상 없습니다(다시 복사하세요)")), true));
    return;
  }
  ui::Debugf("'%s'이(가) %s을(를) 가져감(%s)", l->Shown(), ListName(offer->list), offer->list.purpose);
  if (auto sent = sendList(l, offer->list, seq, offer->sources); !sent) {
    ui::Debugf("가져가 달라는 파일을 보내지 못함: %v", sent.error());
  }
}

size_t Node::OfferCount() const { return offers_.Size(); }

void Node::onOffer(Link& l, uint32_t seq, proto::FileList list) {
  if (list.purpose != kPurposeClip) return;
  if (!clipOn()) return;
  auto offer = std::make_shared<ClipOffer>();
  offer->peer_id = l.ID();
  offer->peer = l.Shown();
  offer->seq = seq;
  offer->list = std::move(list);
  offer->at = clipNow();
  if (o_.VirtualClip) {
    if (auto set = NewLazySet(gate_, offer->peer_id, offer->peer, seq, offer->list); set) {
      offer->set = std::move(*set);
    } else {
      ui::Debugf("클립보드: '%s'의 목록으로 가상 파일을 만들지 못함: %v", offer->peer, set.error());
    }
  }
  SetClipOffer(offer);
  ui::Debugf("클립보드: '%s'에서 복사한 %s(%s)의 목록을 받음(붙여넣을 때 가져옴)", offer->peer, ListName(offer->list),
             SizeText(offer->list.total));
  if (offer->set) {
    PlaceVirtualClip(offer);
  } else if (!o_.LazyPaste) {
    // The link's file task must not wait for the fetch to be asked.
    Spawn("clipboard fetch", [this, offer](std::stop_token) { (void)FetchClipNow(offer); });
  }
  // With interception and no set, the offer waits for the paste chord.
}

void Node::onOfferEnd(Link& l, uint32_t seq) { DropClipOffer(l.ID(), seq); }

void Node::SetClipOffer(std::shared_ptr<ClipOffer> offer) {
  std::shared_ptr<ClipOffer> was;
  {
    std::lock_guard lock(clip_offer_mu_);
    was = std::exchange(clip_offer_, offer);
  }
  // The replaced offer's files stop being fetched, or go, once nobody
  // reads them.
  if (was && was != offer && was->set) was->set->Release();
}

void Node::ClearClipOffer(const std::shared_ptr<ClipOffer>& offer) {
  if (!offer) return;
  {
    std::lock_guard lock(clip_offer_mu_);
    // A newer offer that took the slot meanwhile stays.
    if (clip_offer_ != offer) return;
    clip_offer_.reset();
  }
  if (offer->set) offer->set->Release();
}

void Node::DropClipOffer(const std::string& peer_id, uint32_t seq) {
  std::shared_ptr<ClipOffer> was = ClipOfferNow();
  if (!was || was->peer_id != peer_id || was->seq != seq) return;
  ClearClipOffer(was);
  ui::Debugf("클립보드: '%s'에서 새로 복사해 %s의 목록을 잊음", was->peer, ListName(was->list));
  if (!was->placed.load() || !clip_) return;
  // The file task that reports the withdrawal never waits for the
  // clipboard task; a request that finds no room is dropped.
  Spawn("clipboard unvirtual", [this, was](std::stop_token stop) {
    ClipIn in;
    in.kind = ClipIn::Kind::kUnvirtual;
    in.from = was->peer;
    in.offer = was;
    (void)clip_->PushWait(std::move(in), stop, o_.Timing.clip_room);
  });
}

std::shared_ptr<ClipOffer> Node::ClipOfferNow() const {
  std::lock_guard lock(clip_offer_mu_);
  return clip_offer_;
}

void Node::PlaceVirtualClip(const std::shared_ptr<ClipOffer>& offer) {
  if (!offer || !clip_) return;
  Spawn("clipboard virtual", [this, offer](std::stop_token stop) {
    ClipIn in;
    in.kind = ClipIn::Kind::kVirtual;
    in.from = offer->peer;
    in.offer = offer;
    if (!clip_->PushWait(std::move(in), stop, o_.Timing.clip_room) && !stop.stop_requested()) {
      ui::Debugf("클립보드: 가상 파일을 넣지 못함(밀림)");
    }
  });
}

base::Result<void> Node::FetchClipNow(const std::shared_ptr<ClipOffer>& offer) {
  if (!offer) return base::Fail(errLazyGone());
  LinkRef l = links_->Find(offer->peer_id);
  // Without a link the offer stays pending: the peer may come back.
  if (!l || l->IsDone()) return base::Fail(notLinked());
  if (offer->list.total > kMaxClipFiles) {
    ui::Printf("⚠ '%s'에서 복사한 %s은(는) 크기 제한을 초과하여(%s) 받지 않았습니다.", offer->peer,
               ListName(offer->list), SizeText(offer->list.total));
    return base::Fail(base::Error(i18n::Tf("⚠ '%s'에서 복사한 %s은(는) 크기 제한을 초과하여(%s) 받지 않았습니다.",
                                           offer->peer, ListName(offer->list), SizeText(offer->list.total))));
  }
  auto done = [this, offer](std::vector<std::filesystem::path> tops, std::optional<base::Error> err) {
    if (err) {
      ui::Printf("⚠ '%s'에서 복사한 파일을 받지 못했습니다: %v", offer->peer, *err);
      return;
    }
    ClearClipOffer(offer);
    std::vector<std::string> paths;
    for (const auto& p : tops) paths.push_back(base::UTF8(p));
    ReceiveClipFiles(offer->peer, paths, ListName(offer->list));
  };
  // Through the offer's set when it has one, so bytes it has already
  // staged are not fetched twice and the set keeps them.
  if (offer->set) {
    offer->set->FetchAll(std::move(done));
    return {};
  }
  auto req = std::make_shared<FetchReq>();
  req->expect = offer->list;
  req->done = std::move(done);
  l->Files().AskFetch(offer->seq, req, errLinkClosed());
  return {};
}

base::TimePoint Node::clipNow() const { return o_.Clock ? o_.Clock->Now() : base::RealClock().Now(); }

}  // namespace app
