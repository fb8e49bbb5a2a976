// The link's part in file batches: the send lock and the running send, the
// hand-off of incoming file messages to the file task, and that task.
#include <chrono>

#include "app/files/batch.h"
#include "app/link/link.h"
#include "i18n/i18n.h"
#include "ui/ui.h"

namespace app {

namespace {

constexpr uint64_t kOverrun = uint64_t{1} << 32;

}  // namespace

bool Link::QueueFile(proto::Msg m, std::stop_token stop) {
  if (IsDone()) return false;
  return file_out_.Send(std::move(m), stop) && !IsDone();
}

base::Result<void> Link::SendFiles(const proto::FileList& list, const std::vector<std::string>& sources, uint32_t seq,
                                   std::atomic<uint32_t>& counter, const TransferTicket& row,
                                   const SendTiming& timing) {
  std::lock_guard lock(file_mu_);
  const std::string json = proto::Marshal(list);
  if (json.size() > static_cast<size_t>(kMaxFileList)) {
    return base::Fail(base::Error(std::string(i18n::T("파일이 너무 많습니다"))));
  }
  if (seq == 0) seq = counter.fetch_add(1) + 1;
  auto active = std::make_shared<FileSending>(seq);
  file_send_.store(active);
  auto result = SendBatch(*this, *active, list, json, sources, row, timing);
  file_send_.store(nullptr);
  return result;
}

bool Link::SendOffer(const std::vector<proto::Msg>& pieces) {
  std::lock_guard lock(file_mu_);
  auto done = DoneToken();
  for (const proto::Msg& m : pieces) {
    if (!QueueFile(m, done)) return false;
  }
  return true;
}

void Link::AskFetch(uint32_t seq, const FetchRef& req, const base::Error& closed) {
  if (!fetches_) {
    // A link without a file task takes no batches, so nothing could answer.
    req->canceled.store(true);
    if (req->done) req->done({}, closed);
    return;
  }
  fetches_->Ask(
      seq, req, [this](uint32_t s) { return !IsDone() && Send(FileMsg(proto::FileFetch, s)); }, closed);
}

void Link::handleOffer(const proto::Msg& m) {
  proto::Joined j = offer_join_.Add(kMaxFileList, m);
  if (!j.done) return;
  auto list = proto::ParseFileList(j.data);
  // A list that cannot be received whole is of no use; nothing is answered.
  if (!list || list->items.empty() || list->items.size() > kMaxFileItems || !RecvPaths(*list)) return;
  host_.OnOffer(*this, m.seq, std::move(*list));
}

std::optional<uint32_t> Link::SendingSeq() const {
  if (auto s = file_send_.load()) return s->Seq();
  return std::nullopt;
}

void Link::fileIn(proto::Msg& m) {
  if (!file_task_.load()) return;
  if (m.kind == proto::FileHead && overrun_ != 0 && static_cast<uint32_t>(overrun_) != m.seq) overrun_ = 0;
  // The rest of a batch that overran the queue is of no use any more.
  if (overrun_ != 0 && static_cast<uint32_t>(overrun_) == m.seq &&
      (m.kind == proto::FileData || m.kind == proto::FileEnd)) {
    return;
  }
  // Moved, not copied: a data piece is 32 KiB. A run of data pieces wakes
  // the file task once per few pieces, or when the reader is about to wait
  // (wakeFiles): a wake-up per piece costs the reader more than the file task
  // spends on the piece. Anything else wakes it at once.
  const bool data = m.kind == proto::FileData;
  if (file_in_.TrySendQuiet(std::move(m))) {
    if (++quiet_pieces_ >= kFileWakeEvery || !data) wakeFiles();
    return;
  }
  wakeFiles();
  if (IsDone()) return;
  // The peer sent past its window, or the disk here is slower than the
  // window allows for: the batch cannot be whole any more. Waiting here
  // instead would hold up the pointer and keys behind the disk.
  if (overrun_ == 0) ui::Debugf("'%s': file queue full, batch %d dropped", shown_, static_cast<int64_t>(m.seq));
  overrun_ = kOverrun | m.seq;
  overrun_pending_.store(kOverrun | m.seq);
}

void Link::wakeFiles() {
  if (quiet_pieces_ == 0) return;
  quiet_pieces_ = 0;
  file_in_.Wake();
}

void Link::fileLoop() {
  auto self = shared_from_this();
  BatchReceiver recv(std::weak_ptr<FilePipe>(self), *this, *host_.Files(), name_, shown_);
  for (;;) {
    auto m = file_in_.Recv({});
    if (const uint64_t ov = overrun_pending_.exchange(0); ov != 0) recv.Overrun(static_cast<uint32_t>(ov));
    if (!m) break;
    if (m->kind == proto::FileOffer || m->kind == proto::FileOfferEnd) {
      if (m->kind == proto::FileOffer) {
        handleOffer(*m);
      } else {
        host_.OnOfferEnd(*this, m->seq);
      }
      if (file_in_.Len() == 0) recv.Settle();
    } else {
      // Pieces that already wait behind this one are written before it is
      // acknowledged: one ack for all of them, not one each.
      recv.Handle(*m, file_in_.Len() > 0);
    }
  }
  recv.Drop();
  file_done_.Close();
}

}  // namespace app
