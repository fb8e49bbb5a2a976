// The link's reader: one frame at a time, each handed to the part of the
// node it belongs to. Runs on the task that did the handshake.
#include <chrono>

#include "app/link/link.h"
#include "app/settings/texts.h"
#include "base/format.h"
#include "base/memory.h"
#include "i18n/i18n.h"
#include "proto/records.h"
#include "term/term.h"

namespace app::link {
namespace {

// A link that read this much from its peer gives the heaps' free memory back
// to the system when it ends.
constexpr uint64_t kReleaseAfterRead = 4 << 20;

}  // namespace

void Link::handleScreen(const proto::Msg& m) {
  auto screen = proto::ParseScreen(m.data);
  if (!screen) return;
  geom::Desktop d(screen->monitors);
  ctrl_.UpdateRemoteDesktop(remote_, d);
  peer_.SetDesk(std::move(d));
  term::Printf("'%s'의 모니터 구성이 변경되었습니다.", Shown());
}

void Link::handleClip(const proto::Msg& m) {
  KP_DCHECK_ON_THREAD(reader_);
  proto::Joined j = clip_join_.Add(proto::kMaxClipText, m);
  if (j.too_big) {
    term::Debugf("클립보드: '%s'에서 받은 내용이 너무 커서 버림", Shown());
    return;
  }
  if (j.done && j.kind == proto::ClipText) host_.OnClipText(*this, std::move(j.data));
}

void Link::Run() {
  up_.store(true);
  if (!IsDone()) readLoop();
  c_->OnReadWait(nullptr);
  // A clipboard text the peer left unfinished is of no use any more.
  clip_join_.Reset();
  files_.Finish();
  // Everything the peer's messages took is freed now; what they leave
  // scattered inside the heaps goes back to the system too. A peer has to
  // send several megabytes, which take this node longer to decrypt than
  // the release takes, for each time.
  if (c_->BytesRead() >= kReleaseAfterRead) base::ReleaseFreeMemory();
}

void Link::readLoop() {
  reader_.Attach();
  c_->OnReadWait([this] { files_.WakeFiles(); });
  // The run's end does not stop the reader by itself: the node first sends
  // every peer its farewell and then closes the links, which ends this loop.
  // Leaving on the cancellation would close the link under the farewell.
  for (;;) {
    c_->SetReadDeadline(std::chrono::steady_clock::now() + timing_.read_deadline);
    auto m = c_->Read();
    if (!m) {
      if (!IsDone()) term::Debugf("'%s' read: %v", Shown(), m.error());
      return;
    }
    const int64_t now = settings::UnixNow();
    last_recv_.store(now);
    if (m->type == proto::TBye) {
      handleBye(*m);
      return;
    }
    dispatch(*m, now);
  }
}

void Link::dispatch(proto::Msg& m, int64_t now) {
  KP_DCHECK_ON_THREAD(reader_);
  switch (m.type) {
    case proto::TScreen:
      handleScreen(m);
      return;
    case proto::TInfo:
      if (auto info = proto::ParseInfo(m.data)) host_.OnInfo(*this, *info);
      return;
    case proto::TFile:
      if (m.kind == proto::FileHead || m.kind == proto::FileOffer) drags_.Tag(m.seq);
      files_.Dispatch(m);
      return;
    case proto::TClip:
      handleClip(m);
      return;
    case proto::TDrag:
      if (host_.AcceptsInput()) drags_.StartIn();
      return;
    case proto::TPing:
      handlePing(m);
      return;
    case proto::TPong:
      handlePong(m);
      return;
    default:
      if (core::IsInput(m.type)) handleInput(m, now);
      return;
  }
}

void Link::handleInput(const proto::Msg& m, int64_t now) {
  if (!host_.AcceptsInput()) return;
  remote_->PeerInput(m.type == proto::TLeave ? 0 : now);
  if (m.type == proto::TEnter && ctrl_.Remote()) {
    ctrl_.ReturnHome();
    term::Debugf("'%s'이(가) 이 PC를 제어하기 시작해 이 PC의 제어를 끝냄", Shown());
  }
  if (drags_.Input(m)) return;
  if (m.type == proto::TButton && m.down && m.button == input::Button::Left) host_.OnDragPress();
  if (m.type != proto::TKey) {
    recv_->Handle(m);
    return;
  }
  // Chords the other system would mean differently are rewritten first.
  for (const proto::Msg& k : compat_.Apply(m)) {
    if (!host_.PasteKey(*this, k.key, k.down)) recv_->Handle(k);
  }
}

void Link::handleBye(const proto::Msg& m) {
  const std::string& text = m.data;
  if (text == kByePause) {
    host_.OnPause(*this);
    paused_.store(true);
  } else if (text == kByeReplaced) {
    peer_replaced_.store(true);
    replaced_.store(true);
  } else {
    if (!text.empty()) {
      // Reasons travel as Korean source text; the translation is looked up
      // here. Peer text is only ever an argument, never the format.
      term::Printf("'%s': %s", Shown(), base::StripControl(i18n::T(text)));
      reason_shown_.store(true);
    }
    peer_bye_.store(true);
    bye_.store(true);
  }
}

bool RoundTrip::Note(int64_t rtt) {
  if (rtt < 0) return false;
  if (rtt == 0) rtt = 1;
  last_.store(rtt);
  int64_t cur = min_.load();
  while ((cur == 0 || cur > rtt) && !min_.compare_exchange_weak(cur, rtt)) {
  }
  return true;
}

int64_t RoundTrip::TakeSettled() {
  // Called after every round trip Note took, so the least so far is the
  // least of the first few.
  if (noted_ > kJudgedAfter) return 0;
  return ++noted_ == kJudgedAfter ? min_.load() : 0;
}

void Link::handlePing(const proto::Msg& m) {
  // The flag goes up before the pong is queued, so the writer, which lowers
  // it when it takes the pong, always comes after; a pong written at once
  // or refused leaves nothing waiting.
  if (pong_queued_.exchange(true, std::memory_order_acq_rel)) return;
  proto::Msg pong;
  pong.type = proto::TPong;
  pong.time = m.time;
  if (send(pong) != Sent::kQueued) pong_queued_.store(false, std::memory_order_release);
}

void Link::handlePong(const proto::Msg& m) {
  KP_DCHECK_ON_THREAD(reader_);
  const int64_t rtt = sinceStart() - m.time;
  if (!rtt_.Note(rtt)) return;
  if (const int64_t settled = rtt_.TakeSettled(); settled > 0) {
    term::Debugf("'%s' 왕복 %s", Shown(), settings::LatencyText(std::chrono::nanoseconds(settled)));
  }
}

}  // namespace app::link
