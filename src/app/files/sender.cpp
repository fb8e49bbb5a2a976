#include "app/files/sender.h"

#include <fcntl.h>

#include <algorithm>
#include <chrono>

#include "app/files/batch.h"
#include "app/files/source_reader.h"
#include "base/fd.h"
#include "base/path_text.h"
#include "base/system.h"
#include "base/try.h"
#include "base/utf8.h"
#include "i18n/i18n.h"
#include "proto/split.h"

namespace app::files {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr size_t kPiece = proto::FileChunk;
constexpr base::Duration kSampleEvery = 100ms;
constexpr base::Duration kQueueDelay = 5ms;

std::string validText(std::string_view s) {
  std::string out;
  for (std::string_view rest = s; !rest.empty();) {
    const auto d = base::utf8::Decode(rest);
    if (!(d.rune == base::utf8::kRuneError && d.size == 1)) out.append(rest.substr(0, d.size));
    rest.remove_prefix(d.size);
  }
  return out;
}

base::Error linkClosed() { return base::Error(std::string(i18n::T("연결이 끊어졌습니다"))); }

int64_t ackValue(const std::string& data) {
  uint64_t v = 0;
  for (unsigned char c : data) v = (v << 8) | c;
  return static_cast<int64_t>(v);
}

// One send's state while it runs.
class Run {
 public:
  Run(FilePipe& pipe, FileSending& active, const TransferTicket& row, const SendTiming& timing)
      : pipe_(pipe),
        active_(active),
        row_(row),
        timing_(timing),
        window_([&pipe] { return pipe.MinRTT(); }, timing.clock ? *timing.clock : base::RealClock()) {}

  int64_t Peak() const { return std::max(window_.Peak(), kFileWindow); }

  // Queues on the file queue, waiting for room, a verdict or the link's end.
  base::Result<void> queue(proto::Msg m) {
    if (pipe_.QueueFile(std::move(m), active_.Halted())) return {};
    return stopped();
  }

  // Why a wait ended early: the verdict or the link's end.
  base::Error stoppedErr() {
    if (auto v = active_.Verdict()) {
      if (*v) return **v;
      return base::Error(std::string(i18n::T("받는 쪽이 너무 일찍 끝냈습니다")));
    }
    return linkClosed();
  }
  base::Result<void> stopped() { return base::Fail(stoppedErr()); }

  void takeAck() {
    if (auto a = active_.TakeAck()) {
      acked_ = *a;
      window_.Acked(*a);
      last_ack_ = std::chrono::steady_clock::now();
    }
  }

  // Waits while more than the window is unacknowledged.
  base::Result<void> waitWindow() {
    last_ack_ = std::chrono::steady_clock::now();
    for (;;) {
      const uint64_t seen = active_.Note().Generation();
      takeAck();
      if (sent_ - acked_ <= window_.Cached()) return {};
      if (active_.Halted().stop_requested()) return stopped();
      const auto deadline = last_ack_ + timing_.stall;
      if (std::chrono::steady_clock::now() >= deadline ||
          (!active_.Note().Wait(seen, {}, deadline) && std::chrono::steady_clock::now() >= deadline)) {
        // One last look: an ack may have come with the deadline.
        takeAck();
        if (sent_ - acked_ <= window_.Cached()) return {};
        if (active_.Halted().stop_requested()) return stopped();
        pipe_.QueueOut(FileMsg(proto::FileCancel, active_.Seq(), std::string(i18n::Key("응답이 없어 그만둡니다"))));
        return base::Fail(base::Error(std::string(i18n::T("받는 쪽의 응답이 없습니다"))));
      }
    }
  }

  // Sends one piece of contents.
  base::Result<void> piece(std::string& buf) {
    TRY(waitWindow());
    const int64_t n = static_cast<int64_t>(buf.size());
    // The piece's bytes move into the message; the next piece gets a
    // buffer of its own when it begins.
    TRY(queue(FileMsg(proto::FileData, active_.Seq(), std::move(buf))));
    buf = std::string();
    takeAck();
    sent_ += n;
    row_.Progress(sent_);
    return {};
  }

  base::Result<void> contents(const proto::FileList& list, const std::vector<std::string>& sources) {
    std::string buf;
    for (size_t i = 0; i < list.items.size(); ++i) {
      const proto::FileItem& it = list.items[i];
      if (it.dir || it.size <= 0) continue;
      const std::string& src = sources[i];
      const fs::path src_path = base::PathFromUTF8(src);
      const std::string shown = base::UTF8(src_path.filename());
      auto fd = base::system::Open(src_path, O_RDONLY | O_CLOEXEC);
      if (!fd) {
        cancelUnreadable();
        return base::Fail(i18n::Errf("'%s'을(를) 열지 못했습니다: %v", shown, fd.error()));
      }
      SourceReader reader(fd->Get());
      int64_t left = it.size;
      while (left > 0) {
        if (buf.capacity() < kPiece) {
          // One the link has sent an earlier piece from, when it has one.
          buf = pipe_.PieceBuffer();
          buf.reserve(kPiece);
        }
        const size_t want = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(kPiece - buf.size())));
        const size_t at = buf.size();
        buf.resize(at + want);
        if (auto r = reader.ReadExact(std::span<char>(buf.data() + at, want)); !r) {
          cancelUnreadable();
          return base::Fail(
              i18n::Errf("'%s'을(를) 읽지 못했습니다(보내는 중에 바뀌었을 수 있음): %v", shown, r.error()));
        }
        left -= static_cast<int64_t>(want);
        if (buf.size() == kPiece) TRY(piece(buf));
      }
    }
    if (!buf.empty()) TRY(piece(buf));
    return {};
  }

  void cancelUnreadable() {
    pipe_.QueueOut(
        FileMsg(proto::FileCancel, active_.Seq(), std::string(i18n::Key("보내는 쪽에서 파일을 읽지 못했습니다"))));
  }

 private:
  FilePipe& pipe_;
  FileSending& active_;
  const TransferTicket& row_;
  const SendTiming& timing_;
  SendWindow window_;
  int64_t sent_ = 0;
  int64_t acked_ = 0;
  std::chrono::steady_clock::time_point last_ack_;
};

}  // namespace

proto::Msg FileMsg(uint8_t kind, uint32_t seq, std::string data, bool last) {
  proto::Msg m;
  m.type = proto::TFile;
  m.kind = kind;
  m.seq = seq;
  m.last = last;
  m.data = std::move(data);
  return m;
}

void SendWindow::Acked(int64_t n) {
  const base::TimePoint now = clock_.Now();
  if (!t0_) {
    t0_ = now;
    b0_ = n;
    return;
  }
  const base::Duration d = now - *t0_;
  if (d < kSampleEvery) return;
  const double v = static_cast<double>(n - b0_) / std::chrono::duration<double>(d).count();
  rate_ = rate_ == 0 ? v : 0.5 * rate_ + 0.5 * v;
  t0_ = now;
  b0_ = n;
  const int64_t rtt = min_rtt_();
  if (rtt <= 0) return;
  const double secs = static_cast<double>(rtt) / 1e9 + std::chrono::duration<double>(kQueueDelay).count();
  const double w = secs * rate_;
  cached_ = w < static_cast<double>(kFileWindow)      ? kFileWindow
            : w > static_cast<double>(kFileWindowMax) ? kFileWindowMax
                                                      : static_cast<int64_t>(w);
  peak_ = std::max(peak_, cached_);
}

void FileSending::Handle(const proto::Msg& m) {
  if (m.seq != seq_) return;
  {
    std::lock_guard lock(mu_);
    switch (m.kind) {
      case proto::FileAck:
        if (m.data.size() != 8) return;
        ack_ = ackValue(m.data);
        break;
      case proto::FileDone:
        if (verdict_) return;
        verdict_.emplace(std::nullopt);
        break;
      case proto::FileFail: {
        if (verdict_) return;
        std::string reason = validText(m.data);
        if (reason.empty()) reason = i18n::Key("받는 쪽에서 받지 못했습니다");
        verdict_.emplace(base::Error(ReasonFromPeer(reason)));
        break;
      }
      default:
        return;
    }
  }
  if (m.kind != proto::FileAck) halt_.request_stop();
  note_->Notify();
}

void FileSending::Halt() {
  halt_.request_stop();
  note_->Notify();
}

std::optional<int64_t> FileSending::TakeAck() {
  std::lock_guard lock(mu_);
  auto a = ack_;
  ack_.reset();
  return a;
}

std::optional<std::optional<base::Error>> FileSending::Verdict() {
  std::lock_guard lock(mu_);
  return verdict_;
}

base::Result<void> SendBatch(FilePipe& pipe, FileSending& active, const proto::FileList& list, const std::string& json,
                             const std::vector<std::string>& sources, const TransferTicket& row,
                             const SendTiming& timing) {
  std::stop_callback on_end(pipe.LinkDone(), [&active] { active.Halt(); });
  Run run(pipe, active, row, timing);
  auto result = [&]() -> base::Result<void> {
    for (proto::Msg& m : proto::Split(proto::TFile, active.Seq(), proto::FileHead, json)) {
      TRY(run.queue(std::move(m)));
    }
    TRY(run.contents(list, sources));
    TRY(run.queue(FileMsg(proto::FileEnd, active.Seq(), {}, true)));
    const auto wait = timing.done_wait ? timing.done_wait(list.total) : DoneWait(list.total);
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
      const uint64_t seen = active.Note().Generation();
      if (auto v = active.Verdict()) {
        if (*v) return base::Fail(**v);
        return {};
      }
      if (pipe.LinkDone().stop_requested()) return base::Fail(linkClosed());
      if (!active.Note().Wait(seen, {}, deadline) && std::chrono::steady_clock::now() >= deadline) {
        if (active.Verdict()) continue;
        return base::Fail(base::Error(std::string(i18n::T("받는 쪽에서 다 받았다는 답이 없습니다"))));
      }
    }
  }();
  row.SetWindow(run.Peak());
  return result;
}

}  // namespace app::files
