#include "app/files/receiver.h"

#include <chrono>
#include <system_error>

#include "app/files/batch.h"
#include "app/files/names.h"
#include "app/files/offers.h"
#include "app/files/stage_writer.h"
#include "base/format.h"
#include "base/path_text.h"
#include "base/utf8.h"
#include "i18n/i18n.h"
#include "proto/clip_joiner.h"
#include "proto/records.h"
#include "term/term.h"

namespace app::files {

namespace fs = std::filesystem;

struct BatchReceiver::Receiving {
  Receiving(uint32_t s, proto::HeldBytes* held) : seq(s), join(held) {}
  uint32_t seq;
  proto::ClipJoiner join;
  std::optional<proto::FileList> list;
  fs::path dir;
  std::optional<StageWriter> writer;
  std::vector<std::string> paths;
  size_t idx = 0;
  size_t cur = 0;
  std::optional<base::Fd> f;
  int64_t left = 0;
  int64_t got = 0;
  int64_t acked = 0;
  bool failed = false;
  bool head_done = false;
  TransferTicket row;
  std::string name;  // ListName of the list
  FetchRef fetch;    // the fetch this batch answers; null for a pushed batch
  std::chrono::steady_clock::time_point started;
};

namespace {

std::string since(std::chrono::steady_clock::time_point t) { return MillisText(std::chrono::steady_clock::now() - t); }

std::string ackData(int64_t n) {
  std::string d(8, '\0');
  for (int i = 7; i >= 0; --i) {
    d[static_cast<size_t>(i)] = static_cast<char>(n & 0xff);
    n >>= 8;
  }
  return d;
}

void removeStage(const fs::path& dir) {
  if (dir.empty()) return;
  std::error_code ec;
  fs::remove_all(dir, ec);
}

void queueAnswer(FilePipe* pipe, uint8_t kind, uint32_t seq, std::string data = {}) {
  if (pipe != nullptr && !pipe->LinkDone().stop_requested()) pipe->QueueOut(FileMsg(kind, seq, std::move(data)));
}

}  // namespace

BatchReceiver::BatchReceiver(std::weak_ptr<FilePipe> pipe, FilePipe& link, FileHost& host, std::string peer,
                             std::string shown)
    : pipe_(std::move(pipe)), link_(link), host_(host), peer_(std::move(peer)), shown_(std::move(shown)) {}

BatchReceiver::~BatchReceiver() { Drop(); }

std::optional<uint32_t> BatchReceiver::Current() const {
  if (!cur_) return std::nullopt;
  return cur_->seq;
}

void BatchReceiver::answer(uint8_t kind, uint32_t seq, std::string data) {
  queueAnswer(&link_, kind, seq, std::move(data));
}

void BatchReceiver::Handle(const proto::Msg& m, bool more) {
  handle(m, more);
  // Whatever ended the run, an ack held back for the pieces behind goes now.
  if (!more) ackRecv(false);
}

void BatchReceiver::handle(const proto::Msg& m, bool more) {
  switch (m.kind) {
    case proto::FileHead: {
      // A batch that failed after its whole header is sent again from the
      // start under the same Seq.
      if (cur_ && cur_->seq == m.seq && cur_->failed && cur_->head_done) cur_.reset();
      if (!cur_ || cur_->seq != m.seq) {
        dropRecv();
        cur_ = std::make_shared<Receiving>(m.seq, link_.Held());
      }
      Receiving& r = *cur_;
      if (r.failed || r.list) return;
      proto::Joined j = r.join.Add(kMaxFileList, m);
      if (j.too_big) {
        failRecv(i18n::Key("파일이 너무 많습니다"));
      } else if (j.done) {
        r.head_done = true;
        startRecv(j.data);
      }
      return;
    }
    case proto::FileData:
      if (cur_ && cur_->seq == m.seq) {
        if (cur_->failed || !cur_->list) return;
        writeRecv(m.data, more);
      } else {
        unknownRecv(m.seq);
      }
      return;
    case proto::FileEnd:
      if (cur_ && cur_->seq == m.seq) {
        if (cur_->failed || !cur_->list) return;
        finishRecv();
      } else {
        unknownRecv(m.seq);
      }
      return;
    case proto::FileCancel: {
      // A fetch of this Seq ends with the sender's reason (Korean source
      // text, translated here), whether or not its batch had begun. Whoever
      // asked for it tells the user, so no cancel line follows then.
      auto fetches = link_.Fetches();
      const bool fetched = fetches && fetches->End(m.seq, {}, base::Error(base::StripControl(ReasonFromPeer(m.data))));
      if (cur_ && cur_->seq == m.seq) {
        if (!cur_->failed && !fetched) term::Printf("'%s'에서 파일 전송을 취소했습니다.", shown_);
        // Dropped even when a fetch waited for it: kept as the current
        // receive, it would take the header of the same Seq fetched again
        // for a piece of its own and write the new batch into the old
        // files.
        dropRecv();
      }
      return;
    }
    default:
      // Offers and their withdrawal belong to the offer code; other kinds
      // are not ours.
      return;
  }
}

void BatchReceiver::Overrun(uint32_t seq) {
  if (cur_ && cur_->seq == seq) {
    failRecv(i18n::Key("받는 쪽이 따라가지 못해 그만둡니다"));
  } else {
    unknownRecv(seq);
  }
}

void BatchReceiver::startRecv(const std::string& json) {
  Receiving& r = *cur_;
  auto list = proto::ParseFileList(json);
  if (!list || list->items.empty() || list->items.size() > kMaxFileItems) {
    failRecv(i18n::Key("목록이 잘못되었습니다"));
    return;
  }
  std::string_view sub;
  if (list->purpose == kPurposeClip) {
    if (!host_.ClipOn()) {
      failRecv(i18n::Key("받는 컴퓨터에서 클립보드 공유가 꺼져 있습니다"));
      return;
    }
    sub = kStageClip;
  } else if (list->purpose == kPurposeDrag) {
    sub = kStageDrag;
  } else if (list->purpose == kPurposeSave) {
    sub = kStageIn;
  } else {
    failRecv(i18n::Key("이 버전에서 받을 수 없는 방식입니다"));
    return;
  }
  auto plan = RecvPaths(*list);
  if (!plan || plan->sum != list->total) {
    failRecv(i18n::Key("목록이 잘못되었습니다"));
    return;
  }
  if (auto fetches = link_.Fetches()) {
    r.fetch = fetches->For(r.seq);
    if (!r.fetch && fetches->WasFetched(r.seq)) {
      // A batch that answers a fetch nobody waits for any more.
      abortRecvMsg(i18n::Key("받는 쪽에서 더 이상 기다리지 않습니다").data(),
                   std::string(i18n::T("받는 쪽에서 더 이상 기다리지 않습니다")));
      return;
    }
  }
  if (r.fetch) {
    if (r.fetch->expect && !SameList(*r.fetch->expect, *list)) {
      failRecv(i18n::Key("목록이 잘못되었습니다"));
      return;
    }
    if (!r.fetch->stage.empty()) sub = r.fetch->stage;
  }
  const Staging& stage = host_.Stage();
  if (sub == kStageDrag) stage.CleanOlder(kStageDrag, std::chrono::hours(1));
  // The space is needed where the files are staged and, for "save", in
  // Downloads too, which may be another file system; the tighter one counts.
  auto [free, known] = stage.DiskFree(stage.Dir(sub));
  if (sub == kStageIn) {
    auto [dl_free, dl_known] = stage.DiskFree(stage.DownloadsDir());
    if (dl_known && (!known || dl_free < free)) free = dl_free;
    known = known || dl_known;
  }
  if (known && free - kDiskReserve < list->total) {
    // The reserve is named: without it "needs 63 MB, 94 MB free" reads as
    // a wrong refusal. The peer gets the Korean text to put in its own
    // language (ReasonFromPeer).
    // The peer's copy carries the sizes as the Korean text writes them.
    const i18n::Lang source("ko");
    failRecvMsg(base::Sprintf(kNoSpaceReason, SizeText(list->total, source), SizeText(free, source),
                              SizeText(kDiskReserve, source)),
                i18n::Tf(kNoSpaceReason, SizeText(list->total), SizeText(free), SizeText(kDiskReserve)));
    return;
  }
  auto dir = stage.NewStage(sub);
  StageWriter* writer = nullptr;
  if (dir) {
    auto w = StageWriter::Open(*dir);
    if (w) {
      r.writer.emplace(std::move(*w));
      writer = &*r.writer;
    } else {
      removeStage(*dir);
    }
  }
  if (!writer) {
    term::Debugf("staging folder: %v", dir ? base::Error("open failed") : dir.error());
    failRecv(i18n::Key("받을 폴더를 만들지 못했습니다"));
    return;
  }
  r.dir = *dir;
  r.paths = std::move(plan->paths);
  r.name = ListName(*list);
  r.started = std::chrono::steady_clock::now();
  term::Debugf("파일 받기 시작: '%s'에서 %s(%s, %d개, %s)", shown_, r.name, SizeText(list->total),
               static_cast<int64_t>(list->items.size()), list->purpose);
  r.row = host_.Rows().Add(TransferRow{peer_, r.name, false, 0, list->total, 0});
  r.list = std::move(*list);
  if (r.fetch && r.fetch->begin) r.fetch->begin(r.dir);
  nextRecv();
}

void BatchReceiver::nextRecv() {
  Receiving& r = *cur_;
  if (r.f) {
    base::Fd f = std::move(*r.f);
    r.f.reset();
    if (!StageWriter::Close(std::move(f), r.list->items[r.cur].time)) {
      failRecv(i18n::Key("저장하지 못했습니다(디스크 공간을 확인하세요)"));
      return;
    }
  }
  while (r.idx < r.list->items.size()) {
    const size_t i = r.idx++;
    const proto::FileItem& it = r.list->items[i];
    if (it.dir) {
      if (!r.writer->MakeDirs(r.paths[i])) {
        failRecv(i18n::Key("폴더를 만들지 못했습니다"));
        return;
      }
      continue;
    }
    const std::string& rel = r.paths[i];
    if (const size_t slash = rel.rfind('/'); slash != std::string::npos) {
      if (!r.writer->MakeDirs(std::string_view(rel).substr(0, slash))) {
        failRecv(i18n::Key("폴더를 만들지 못했습니다"));
        return;
      }
    }
    auto f = r.writer->Create(rel);
    if (!f) {
      failRecv(i18n::Key("파일을 만들지 못했습니다"));
      return;
    }
    if (it.size == 0) {
      if (!StageWriter::Close(std::move(*f), it.time)) {
        failRecv(i18n::Key("저장하지 못했습니다(디스크 공간을 확인하세요)"));
        return;
      }
      continue;
    }
    r.f.emplace(std::move(*f));
    r.cur = i;
    r.left = it.size;
    return;
  }
}

void BatchReceiver::writeRecv(const std::string& data, bool more) {
  if (cur_->fetch && cur_->fetch->canceled.load()) {
    // The fetch was given up here; the sender learns it with this reason.
    abortRecvMsg(i18n::Key("받는 쪽에서 그만두었습니다").data(), std::string(i18n::T("받는 쪽에서 그만두었습니다")));
    return;
  }
  std::string_view rest = data;
  while (!rest.empty()) {
    Receiving& r = *cur_;
    if (!r.f) {
      failRecv(i18n::Key("받은 내용이 목록보다 많습니다"));
      return;
    }
    const size_t n = static_cast<size_t>(std::min<int64_t>(r.left, static_cast<int64_t>(rest.size())));
    // The bytes reach the system before the count moves: readers of a
    // batch being received trust the count.
    if (!StageWriter::Write(*r.f, rest.substr(0, n))) {
      failRecv(i18n::Key("저장하지 못했습니다(디스크 공간을 확인하세요)"));
      return;
    }
    rest.remove_prefix(n);
    r.left -= static_cast<int64_t>(n);
    r.got += static_cast<int64_t>(n);
    if (r.left == 0) {
      nextRecv();
      if (!cur_ || cur_->failed) return;
    }
  }
  Receiving& r = *cur_;
  r.row.Progress(r.got);
  if (r.fetch && r.fetch->progress) r.fetch->progress(r.got, r.list->total);
  ackRecv(more);
}

void BatchReceiver::ackRecv(bool more) {
  if (!cur_ || cur_->failed || !cur_->list) return;
  Receiving& r = *cur_;
  const int64_t owed = r.got - r.acked;
  if (owed < kFileAckEvery || (more && owed < kFileAckMost)) return;
  if (!link_.LinkDone().stop_requested() && link_.QueueOut(FileMsg(proto::FileAck, r.seq, ackData(r.got)))) {
    r.acked = r.got;
  }
}

void BatchReceiver::finishRecv() {
  std::shared_ptr<Receiving> r = cur_;
  if (r->f || r->idx < r->list->items.size() || r->got != r->list->total) {
    failRecv(i18n::Key("받은 내용이 모자랍니다"));
    return;
  }
  endedRecv(r->seq);
  if (r->fetch && r->fetch->canceled.load()) {
    // Given up here after its last data: the batch came whole, so the
    // sender is told it is done, but nobody takes these files.
    cleanRecv(*r);
    answer(proto::FileDone, r->seq);
    return;
  }
  term::Debugf("파일 다 받음: '%s'에서 %s, %s", shown_, r->name,
               SpeedText(r->got, std::chrono::steady_clock::now() - r->started));
  std::vector<fs::path> tops;
  for (size_t i = 0; i < r->list->items.size(); ++i) {
    if (r->list->items[i].path.find('/') == std::string::npos) tops.push_back(r->dir / base::PathFromUTF8(r->paths[i]));
  }
  r->writer.reset();
  if (r->fetch) {
    // A fetched batch belongs to whoever asked for it: it stays staged and
    // goes to the fetch instead of being placed.
    answer(proto::FileDone, r->seq);
    r->row.Reset();
    auto fetches = link_.Fetches();
    // A fetch that a newer one of the same Seq replaced meanwhile takes
    // nothing, and the newer one waits for its own batch: nobody takes
    // these files.
    if (!fetches || !fetches->End(r->seq, r->fetch, tops, std::nullopt)) removeStage(r->dir);
    return;
  }
  std::shared_ptr<FilePipe> pipe = pipe_.lock();
  FileHost& host = host_;
  auto place = [r, pipe, &host, peer = peer_, shown = shown_, tops](std::stop_token) {
    const std::string& purpose = r->list->purpose;
    if (purpose == kPurposeClip) {
      std::error_code ec;
      const fs::path clip = host.Stage().Dir(kStageClip);
      for (fs::directory_iterator it(clip, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code e2;
        if (it->path() != r->dir) fs::remove_all(it->path(), e2);
      }
      host.ReceiveClipFiles(peer, tops, r->name);
      queueAnswer(pipe.get(), proto::FileDone, r->seq);
    } else if (purpose == kPurposeDrag) {
      queueAnswer(pipe.get(), proto::FileDone, r->seq);
      host.DragArrived(pipe.get(), r->seq, peer, tops, r->name);
    } else {
      const fs::path downloads = host.Stage().DownloadsDir();
      std::error_code ec;
      fs::create_directories(downloads, ec);
      if (ec || !fs::is_directory(downloads, ec)) {
        removeStage(r->dir);
        queueAnswer(pipe.get(), proto::FileFail, r->seq,
                    i18n::Key("받는 컴퓨터의 다운로드 폴더를 열 수 없습니다").data());
        term::Printf("⚠ '%s'에서 받은 파일을 저장하지 못했습니다: 다운로드 폴더를 열 수 없습니다.", shown);
      } else {
        for (const fs::path& top : tops) {
          auto moved = MoveItem(top, UniquePath(downloads, base::UTF8(top.filename())));
          if (!moved) {
            removeStage(r->dir);
            queueAnswer(pipe.get(), proto::FileFail, r->seq, i18n::Key("받는 컴퓨터에 저장하지 못했습니다").data());
            term::Printf("⚠ '%s'에서 받은 파일을 저장하지 못했습니다: %v", shown, moved.error());
            r->row.Reset();
            return;
          }
        }
        removeStage(r->dir);
        queueAnswer(pipe.get(), proto::FileDone, r->seq);
        term::Printf("'%s'에서 받은 %s을(를) 다운로드 폴더에 저장했습니다.", shown, r->name);
      }
    }
    r->row.Reset();
  };
  if (!host_.Spawn("file placement", place)) {
    removeStage(r->dir);
    r->row.Reset();
  }
}

void BatchReceiver::failRecv(std::string_view reason) {
  failRecvMsg(std::string(reason), std::string(i18n::T(reason)));
}

void BatchReceiver::failRecvMsg(const std::string& wire, const std::string& local) {
  if (!cur_ || cur_->failed) return;
  abortRecvMsg(wire, local);
  term::Printf("⚠ '%s'에서 보낸 파일을 받지 못했습니다: %s", shown_, local);
}

void BatchReceiver::abortRecvMsg(const std::string& wire, const std::string& local) {
  if (!cur_ || cur_->failed) return;
  Receiving& r = *cur_;
  if (r.list) {
    term::Debugf("파일 받기 그만둠: '%s'에서 %s, %s 받은 뒤(%v): %s", shown_, r.name, SizeText(r.got), since(r.started),
                 wire);
  }
  r.failed = true;
  cleanRecv(r);
  answer(proto::FileFail, r.seq, wire);
  endFetch(r, local);
}

void BatchReceiver::endFetch(Receiving& r, const std::string& reason) {
  if (!r.fetch) return;
  FetchRef fetch = std::move(r.fetch);
  // Only the fetch this receive answers: once it was given up here, a new
  // fetch of the same Seq may already wait for its own batch.
  if (auto fetches = link_.Fetches()) fetches->End(r.seq, fetch, {}, base::Error(reason));
}

void BatchReceiver::dropRecv() {
  if (!cur_) return;
  Receiving& r = *cur_;
  if (r.list && !r.failed) {
    term::Debugf("파일 받다가 그만둠: '%s'에서 %s, %s / %s 받은 뒤(%v)", shown_, r.name, SizeText(r.got),
                 SizeText(r.list->total), since(r.started));
  }
  cleanRecv(r);
  endFetch(r, std::string(i18n::T("받다가 그만두었습니다(연결이 끊겼거나 새로 보내기 시작함)")));
  endedRecv(r.seq);
}

void BatchReceiver::Drop() { dropRecv(); }

void BatchReceiver::cleanRecv(Receiving& r) {
  r.f.reset();
  r.writer.reset();
  removeStage(r.dir);
  r.dir.clear();
  r.row.Reset();
}

void BatchReceiver::endedRecv(uint32_t seq) {
  cur_.reset();
  unknown_seen_ = true;
  unknown_seq_ = seq;
}

void BatchReceiver::unknownRecv(uint32_t seq) {
  if (unknown_seen_ && unknown_seq_ == seq) return;
  unknown_seen_ = true;
  unknown_seq_ = seq;
  term::Debugf("파일 받기: '%s'에서 받고 있지 않은 묶음(%d)의 내용이 와서 그만 보내라고 알림", shown_,
               static_cast<int64_t>(seq));
  answer(proto::FileFail, seq, i18n::Key("받는 쪽에서 받고 있지 않은 묶음입니다").data());
}

}  // namespace app::files
