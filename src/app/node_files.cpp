// Sending file batches to a peer: the checks, the collection of the files,
// the transfer row and the log lines around one send.
#include <chrono>

#include "app/files/batch.h"
#include "app/files/collect.h"
#include "app/node.h"
#include "app/settings/texts.h"
#include "app/values.h"
#include "base/try.h"
#include "i18n/i18n.h"
#include "ui/ui.h"

namespace app {

base::Result<void> Node::SendFiles(const std::string& peer_id, const std::vector<std::string>& paths,
                                   std::string_view purpose) {
  LinkRef l = links_->Find(peer_id);
  if (!l || l->IsDone()) return base::Fail(base::Error(std::string(i18n::T("연결되어 있지 않습니다"))));
  if (!l->Peer().Files()) {
    return base::Fail(i18n::Errf("'%s'의 KestrelPass를 새 버전으로 업데이트해야 파일을 받을 수 있습니다", l->Shown()));
  }
  Collected c = TRY(CollectFiles(paths, purpose == kPurposeClip ? kMaxClipFiles : 0));
  c.list.purpose = std::string(purpose);
  return sendList(l, c.list, 0, c.sources);
}

base::Result<void> Node::sendList(const LinkRef& l, const proto::FileList& list, uint32_t seq,
                                  const std::vector<std::string>& sources) {
  const std::string name = ListName(list);
  // The row is listed while the send waits for the link's lock.
  TransferTicket row = transfers_.Add(TransferRow{l->Peer().Name(), name, true, 0, list.total, 0});
  const auto start = std::chrono::steady_clock::now();
  SendTiming timing;
  timing.stall = o_.Timing.file_stall;
  timing.done_wait = [extra = o_.Timing.file_done_extra](int64_t total) {
    return DoneWait(total) - std::chrono::seconds(120) + extra;
  };
  timing.clock = o_.Clock;
  auto sent = l->Files().SendFiles(list, sources, seq, file_seq_, row, timing);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  const auto n = static_cast<int64_t>(list.items.size());
  const int64_t window = row.Window();
  row.Reset();
  if (!sent) {
    ui::Debugf("파일 보내기 실패: %s(%s, %d개)을(를) '%s'에 %v 동안: %v", name, SizeText(list.total), n, l->Shown(),
               MillisText(elapsed), sent.error());
    return sent;
  }
  ui::Debugf("파일 보냄: %s(%s, %d개) → '%s', %s, 왕복 %s, 보내 둔 양 최대 %s", name, SizeText(list.total), n,
             l->Shown(), SpeedText(list.total, elapsed), LatencyText(std::chrono::nanoseconds(l->MinRTT())),
             SizeText(window));
  if (list.purpose == kPurposeSave) {
    ui::Printf("'%s'에 %s을(를) 전송했습니다.", l->Shown(), name);
  } else if (list.purpose == kPurposeDrag) {
    ui::Debugf("끌던 파일 %s을(를) '%s'에 보냄", name, l->Shown());
  } else {
    ui::Debugf("클립보드: 복사한 파일 %s을(를) '%s'에 보냄", name, l->Shown());
  }
  return {};
}

}  // namespace app
