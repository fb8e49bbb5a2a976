// The link's part in file batches: the send lock and the running send, the
// hand-off of incoming file messages to the file task, that task, and the
// fetch workers.
#include "app/link/link_files.h"

#include <functional>
#include <utility>

#include "app/files/receiver.h"
#include "app/link/link.h"
#include "app/link/link_messages.h"
#include "i18n/i18n.h"
#include "term/term.h"

namespace app::link {

namespace {

constexpr uint64_t kOverrun = uint64_t{1} << 32;

// A FileCancel answering a fetch; the receiver translates the reason.
proto::Msg cancelMsg(uint32_t seq, std::string_view reason) {
  proto::Msg m;
  m.type = proto::TFile;
  m.kind = proto::FileCancel;
  m.seq = seq;
  m.last = true;
  m.data = std::string(reason);
  return m;
}

// The answer to a fetch while this computer holds no offer for the peer.
proto::Msg noOfferMsg(uint32_t seq) {
  return cancelMsg(seq, i18n::Key("보낼 파일이 더 이상 없습니다(다시 복사하세요)"));
}

}  // namespace

void LinkHost::ServeFetch(Link& l, uint32_t seq) { l.Send(noOfferMsg(seq)); }

Link* LinkOfPipe(files::FilePipe* pipe) {
  auto* files = dynamic_cast<LinkFiles*>(pipe);
  return files == nullptr ? nullptr : &files->Owner();
}

bool LinkFiles::QueueFile(proto::Msg m, std::stop_token stop) {
  if (link_.IsDone()) return false;
  return link_.SendFile(std::move(m), stop) && !link_.IsDone();
}

bool LinkFiles::QueueOut(proto::Msg m) { return link_.Send(m); }

std::stop_token LinkFiles::LinkDone() const { return link_.DoneToken(); }

int64_t LinkFiles::MinRTT() const { return link_.MinRTT(); }

std::string LinkFiles::PieceBuffer() { return link_.Conn().TakeSpare(); }

base::Result<void> LinkFiles::SendFiles(const proto::FileList& list, const std::vector<std::string>& sources,
                                        uint32_t seq, std::atomic<uint32_t>& counter, const files::TransferTicket& row,
                                        const files::SendTiming& timing) {
  std::lock_guard lock(file_mu_);
  const std::string json = proto::Marshal(list);
  if (json.size() > static_cast<size_t>(files::kMaxFileList)) {
    return base::Fail(base::Error(std::string(i18n::T("파일이 너무 많습니다"))));
  }
  if (seq == 0) seq = counter.fetch_add(1) + 1;
  auto active = std::make_shared<files::FileSending>(seq);
  file_send_.store(active);
  auto result = files::SendBatch(*this, *active, list, json, sources, row, timing);
  file_send_.store(nullptr);
  return result;
}

std::optional<uint32_t> LinkFiles::SendingSeq() const {
  if (auto s = file_send_.load()) return s->Seq();
  return std::nullopt;
}

bool LinkFiles::SendOffer(const std::vector<proto::Msg>& pieces) {
  std::lock_guard lock(file_mu_);
  auto done = link_.DoneToken();
  for (const proto::Msg& m : pieces) {
    if (!QueueFile(m, done)) return false;
  }
  return true;
}

void LinkFiles::AskFetch(uint32_t seq, const files::FetchRef& req, const base::Error& closed) {
  if (!fetches_) {
    // A link without a file task takes no batches, so nothing could answer.
    req->canceled.store(true);
    if (req->done) req->done({}, closed);
    return;
  }
  fetches_->Ask(
      seq, req, [this](uint32_t s) { return !link_.IsDone() && link_.Send(files::FileMsg(proto::FileFetch, s)); },
      closed);
}

bool LinkFiles::Start(base::TaskGroup& tasks, const std::shared_ptr<Link>& self, base::Clock* clock,
                      base::Duration fetch_timeout) {
  files::FileHost* files = host_.Files();
  if (files == nullptr) return true;
  fetches_ = std::make_shared<files::FetchTable>(
      [files](std::string name, std::function<void(std::stop_token)> fn) {
        return files->Spawn(std::move(name), std::move(fn));
      },
      clock, fetch_timeout);
  bool running = tasks.Go("link files", [this, self](std::stop_token) { fileLoop(self); }).has_value();
  file_task_.store(running);
  for (size_t i = 0; running && i < kFetchWorkers; ++i) {
    running = tasks.Go("link fetches", [this, self](std::stop_token) { fetchLoop(); }).has_value();
  }
  return running;
}

void LinkFiles::Dispatch(proto::Msg& m) {
  KP_DCHECK_ON_THREAD(reader_);
  switch (m.kind) {
    case proto::FileAck:
    case proto::FileDone:
    case proto::FileFail:
      if (auto s = file_send_.load()) s->Handle(m);
      return;
    case proto::FileFetch:
      // Served by the link's few fetch workers, never here: a send may
      // take long. A fetch that finds them all busy and no room to wait is
      // refused at once, so the peer never waits on silence for its
      // time-out; it may ask again later.
      if (!fetches_) {
        link_.Send(noOfferMsg(m.seq));
      } else if (!fetch_q_.TrySend(m.seq)) {
        term::Debugf("'%s': too many fetches waiting, %d refused", link_.Shown(), static_cast<int64_t>(m.seq));
        link_.Send(cancelMsg(m.seq, i18n::Key("보내는 쪽이 바빠 요청을 받지 못했습니다(잠시 후 다시 하세요)")));
      }
      return;
    default:
      fileIn(m);
      return;
  }
}

void LinkFiles::fileIn(proto::Msg& m) {
  if (!file_task_.load()) return;
  if (m.kind == proto::FileHead && overrun_ != 0 && static_cast<uint32_t>(overrun_) != m.seq) overrun_ = 0;
  // The rest of a batch that overran the queue is of no use any more.
  if (overrun_ != 0 && static_cast<uint32_t>(overrun_) == m.seq &&
      (m.kind == proto::FileData || m.kind == proto::FileEnd)) {
    return;
  }
  // Moved, not copied: a data piece is 32 KiB. A run of data pieces wakes
  // the file task once per few pieces, or when the reader is about to wait
  // (WakeFiles): a wake-up per piece costs the reader more than the file
  // task spends on the piece. Anything else wakes it at once.
  const bool data = m.kind == proto::FileData;
  if (file_in_.TrySendQuiet(std::move(m))) {
    if (++quiet_pieces_ >= kFileWakeEvery || !data) WakeFiles();
    return;
  }
  WakeFiles();
  if (link_.IsDone()) return;
  // The peer sent past its window, or the disk here is slower than the
  // window allows for: the batch cannot be whole any more. Waiting here
  // instead would hold up the pointer and keys behind the disk.
  if (overrun_ == 0) {
    term::Debugf("'%s': file queue full, batch %d dropped", link_.Shown(), static_cast<int64_t>(m.seq));
  }
  overrun_ = kOverrun | m.seq;
  overrun_pending_.store(kOverrun | m.seq);
}

void LinkFiles::WakeFiles() {
  KP_DCHECK_ON_THREAD(reader_);
  if (quiet_pieces_ == 0) return;
  quiet_pieces_ = 0;
  file_in_.Wake();
}

void LinkFiles::Finish() {
  // The file task ends once it has taken what the reader gave it; the link
  // is removed only after that, so a batch never outlives its link.
  file_in_.Close();
  if (file_task_.load()) (void)file_done_.Recv({});
}

void LinkFiles::fileLoop(const std::shared_ptr<Link>& self) {
  file_task_thread_.Attach();
  // The receiver answers through this part for as long as the link lives.
  files::BatchReceiver recv(std::weak_ptr<files::FilePipe>(std::shared_ptr<files::FilePipe>(self, this)), *this,
                            *host_.Files(), link_.Peer().Name(), link_.Shown());
  for (;;) {
    auto m = file_in_.Recv({});
    if (const uint64_t ov = overrun_pending_.exchange(0); ov != 0) recv.Overrun(static_cast<uint32_t>(ov));
    if (!m) break;
    if (m->kind == proto::FileOffer || m->kind == proto::FileOfferEnd) {
      if (m->kind == proto::FileOffer) {
        handleOffer(*m);
      } else {
        host_.OnOfferEnd(link_, m->seq);
      }
      if (file_in_.Len() == 0) recv.Settle();
    } else {
      // Pieces that already wait behind this one are written before it is
      // acknowledged: one ack for all of them, not one each.
      recv.Handle(*m, file_in_.Len() > 0);
      // The reader reads the next piece into this one's buffer.
      if (m->kind == proto::FileData) link_.Conn().GiveBack(std::move(m->data));
    }
  }
  recv.Drop();
  offer_join_.Reset();
  file_done_.Close();
}

void LinkFiles::handleOffer(const proto::Msg& m) {
  KP_DCHECK_ON_THREAD(file_task_thread_);
  proto::Joined j = offer_join_.Add(files::kMaxFileList, m);
  if (!j.done) return;
  auto list = proto::ParseFileList(j.data);
  // A list that cannot be received whole is of no use; nothing is answered.
  if (!list || list->items.empty() || list->items.size() > files::kMaxFileItems || !files::RecvPaths(*list)) return;
  host_.OnOffer(link_, m.seq, std::move(*list));
}

void LinkFiles::fetchLoop() {
  auto done = link_.DoneToken();
  while (auto seq = fetch_q_.Recv(done)) host_.ServeFetch(link_, *seq);
}

}  // namespace app::link
