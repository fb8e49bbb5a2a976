// Sending file batches to a peer: the checks, the collection of the files,
// the transfer row and the log lines around one send; offering large
// batches instead, and serving the fetches of what was offered.
#include "app/batches/file_batches.h"

#include <chrono>

#include "app/files/batch.h"
#include "app/files/collect.h"
#include "app/files/sender.h"
#include "app/settings/texts.h"
#include "app/values/values.h"
#include "base/try.h"
#include "i18n/i18n.h"
#include "proto/split.h"
#include "term/term.h"

namespace app::batches {

namespace {

base::Error notLinked() { return base::Error(std::string(i18n::T("연결되어 있지 않습니다"))); }

}  // namespace

FileBatches::FileBatches(const settings::Options& o, desktop::FileProgressView& progress, link::LinkTable& links,
                         const files::Staging& stage, base::TaskGroup& tasks)
    : o_(o), progress_(progress), links_(links), stage_(stage), tasks_(tasks) {}

bool FileBatches::Spawn(std::string name, std::function<void(std::stop_token)> fn) {
  return SpawnTask(tasks_, std::move(name), std::move(fn));
}

base::Result<void> FileBatches::SendFiles(const std::string& peer_id, const std::vector<std::string>& paths,
                                          std::string_view purpose) {
  return sendFiles(links_.Find(peer_id), paths, purpose);
}

base::Result<void> FileBatches::sendFiles(const link::LinkRef& l, const std::vector<std::string>& paths,
                                          std::string_view purpose) {
  if (!l || l->IsDone()) return base::Fail(notLinked());
  if (!l->Peer().Files()) {
    return base::Fail(i18n::Errf("'%s'의 KestrelPass를 새 버전으로 업데이트해야 파일을 받을 수 있습니다", l->Shown()));
  }
  files::Collected c = TRY(files::CollectFiles(paths, purpose == files::kPurposeClip ? files::kMaxClipFiles : 0));
  c.list.purpose = std::string(purpose);
  return sendList(l, c.list, 0, c.sources);
}

base::Result<void> FileBatches::sendList(const link::LinkRef& l, const proto::FileList& list, uint32_t seq,
                                         const std::vector<std::string>& sources) {
  const std::string name = files::ListName(list);
  // The row is listed while the send waits for the link's lock.
  files::TransferTicket row = transfers_.Add(files::TransferRow{l->Peer().Name(), name, true, 0, list.total, 0});
  const auto start = std::chrono::steady_clock::now();
  files::SendTiming timing;
  timing.stall = o_.Timing.file_stall;
  timing.done_wait = [extra = o_.Timing.file_done_extra](int64_t total) {
    return files::DoneWait(total) - std::chrono::seconds(120) + extra;
  };
  timing.clock = o_.Clock;
  auto sent = l->Files().SendFiles(list, sources, seq, file_seq_, row, timing);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  const auto n = static_cast<int64_t>(list.items.size());
  const int64_t window = row.Window();
  row.Reset();
  if (!sent) {
    term::Debugf("파일 보내기 실패: %s(%s, %d개)을(를) '%s'에 %v 동안: %v", name, files::SizeText(list.total), n,
                 l->Shown(), files::MillisText(elapsed), sent.error());
    return sent;
  }
  term::Debugf("파일 보냄: %s(%s, %d개) → '%s', %s, 왕복 %s, 보내 둔 양 최대 %s", name, files::SizeText(list.total), n,
               l->Shown(), files::SpeedText(list.total, elapsed),
               settings::LatencyText(std::chrono::nanoseconds(l->MinRTT())), files::SizeText(window));
  if (list.purpose == files::kPurposeSave) {
    term::Printf("'%s'에 %s을(를) 전송했습니다.", l->Shown(), name);
  } else if (list.purpose == files::kPurposeDrag) {
    term::Debugf("끌던 파일 %s을(를) '%s'에 보냄", name, l->Shown());
  } else {
    term::Debugf("클립보드: 복사한 파일 %s을(를) '%s'에 보냄", name, l->Shown());
  }
  return {};
}

base::Result<void> FileBatches::OfferOrSend(const std::string& peer_id, const std::vector<std::string>& paths,
                                            std::string_view purpose) {
  return OfferOrSend(links_.Find(peer_id), paths, purpose);
}

base::Result<void> FileBatches::OfferOrSend(const link::LinkRef& l, const std::vector<std::string>& paths,
                                            std::string_view purpose) {
  if (!l || l->IsDone()) return base::Fail(notLinked());
  if (!files::AcceptsOffer(l->Peer().Offer(), purpose)) return sendFiles(l, paths, purpose);
  files::Collected c = TRY(files::CollectFiles(paths, 0));
  c.list.purpose = std::string(purpose);
  if (c.list.total < files::kLazyMin) return sendList(l, c.list, 0, c.sources);
  const std::string json = proto::Marshal(c.list);
  if (json.size() > static_cast<size_t>(files::kMaxFileList)) {
    return base::Fail(base::Error(std::string(i18n::T("파일이 너무 많습니다"))));
  }
  const uint32_t seq = file_seq_.fetch_add(1) + 1;
  // Registered before the first piece leaves, so a fetch that follows at
  // once finds it.
  offers_.Put(seq, files::Offer{l->ID(), c.list, c.sources, {}});
  std::vector<proto::Msg> pieces = proto::Split(proto::TFile, seq, proto::FileOffer, json);
  if (!l->Files().SendOffer(pieces)) return base::Fail(values::errLinkClosed());
  term::Debugf("파일 목록만 보냄(붙여넣거나 놓을 때 보냄): %s(%s, %d개, %s) → '%s'", files::ListName(c.list),
               files::SizeText(c.list.total), static_cast<int64_t>(c.list.items.size()), c.list.purpose, l->Shown());
  return {};
}

void FileBatches::WithdrawClipOffers() {
  for (auto& [seq, offer] : offers_.TakeClip()) {
    link::LinkRef l = links_.Find(offer.peer);
    if (!l || l->IsDone()) continue;
    l->Send(files::FileMsg(proto::FileOfferEnd, seq));
    term::Debugf("클립보드: 새로 복사해서 '%s'에 보내 둔 %s의 목록을 거둠", l->Shown(), files::ListName(offer.list));
  }
}

void FileBatches::ServeFetch(const link::LinkRef& l, uint32_t seq) {
  auto offer = offers_.Get(seq);
  if (!offer || offer->peer != l->ID()) {
    // The receiving side translates the reason.
    l->Send(files::FileMsg(proto::FileCancel, seq,
                           std::string(i18n::Key("보낼 파일이 더 이상 없습니다(다시 복사하세요)")), true));
    return;
  }
  term::Debugf("'%s'이(가) %s을(를) 가져감(%s)", l->Shown(), files::ListName(offer->list), offer->list.purpose);
  if (auto sent = sendList(l, offer->list, seq, offer->sources); !sent) {
    term::Debugf("가져가 달라는 파일을 보내지 못함: %v", sent.error());
  }
}

}  // namespace app::batches
