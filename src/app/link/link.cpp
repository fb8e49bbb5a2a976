#include "app/link/link.h"

#include <cerrno>
#include <chrono>
#include <utility>

#include "app/settings/texts.h"
#include "base/check.h"
#include "base/format.h"
#include "term/term.h"

namespace app::link {

Link::Link(const proto::Intro& peer, Parts parts)
    : LinkFlags(peer.clip),
      host_(*parts.host),
      ctrl_(*parts.ctrl),
      c_(std::move(parts.conn)),
      recv_(std::move(parts.recv)),
      timing_(parts.timing),
      start_(std::chrono::steady_clock::now()),
      peer_(peer, c_->RemoteIP(), settings::WithPort(c_->RemoteIP(), peer.port >= 1 ? peer.port : parts.settings_port),
            parts.dialer),
      held_(kMaxHeldPerLink, parts.held_in_all),
      compat_(KeyCompatEnv{
          .local_os = host_.LocalOS(),
          .peer_os = peer_.OS(),
          .held = [this](std::uint32_t usage) { return recv_->HoldingKey(usage); },
          .front_app = [this] { return host_.FrontApp(); },
          .open_task_manager = host_.CanOpenTaskManager()
                                   ? std::function<void()>([this] { host_.OpenTaskManager(peer_.Shown()); })
                                   : std::function<void()>(),
      }),
      files_(*this, host_, reader_, &held_),
      drags_(host_, timing_.clock ? *timing_.clock : base::RealClock(), peer_.Shown()) {}

Link::~Link() {
  // The last owner may be any task; the connection must not stay open.
  Close();
}

void Link::SetRemote(core::RemoteRef r) {
  KP_DCHECK(!remote_);
  remote_ = std::move(r);
}

bool Link::Send(const proto::Msg& m) { return send(m) != Sent::kRefused; }

Link::Sent Link::send(const proto::Msg& m) {
  // A link the peer replaced waits, still in control, for the link that
  // takes over: what is sent meanwhile is lost with it, as on a connection
  // the peer closed, and does not bring control home.
  if (IsDone()) return peer_replaced_.load() ? Sent::kLost : Sent::kRefused;
  if (peer_closed_.load()) return Sent::kLost;
  // An isolated event goes straight out: one thread hand-off less on the
  // way to the peer. Anything queued goes first, so then the queue is used.
  // The queue's length is read once, under send_mu_: the writer takes from
  // the queue under that lock, so a message queued meanwhile is seen.
  std::unique_lock lock(send_mu_, std::try_to_lock);
  if (lock.owns_lock() && out_.Len() == 0) {
    auto tried = c_->TryWrite(m);
    if (!tried) return writeFailed(tried.error()) ? Sent::kLost : Sent::kRefused;
    switch (*tried) {
      case netx::Conn::Tried::kWritten:
        return Sent::kWritten;
      case netx::Conn::Tried::kStarted:
        note_->Notify();  // the writer finishes it
        return Sent::kWritten;
      case netx::Conn::Tried::kBusy:
        break;
    }
  }
  return out_.TrySend(m) ? Sent::kQueued : Sent::kRefused;
}

void Link::Close() {
  // request_stop answers true exactly once.
  if (!done_.request_stop()) return;
  note_->Notify();
  c_->Close();
}

bool Link::writeFailed(const base::Error& e) {
  if (!IsDone()) term::Debugf("'%s' write: %v", Shown(), e);
  // A peer that closed the connection (a reset, or a broken pipe after it)
  // may have sent a farewell just before, still unread here: a rename, a
  // disconnect or a newer link to this node closes its side soon after the
  // farewell. Closing now would end the link on that unread farewell, as a
  // lost link with a redial, and drop the peer's control at once. The
  // reader, which runs once the link has started, reads what came and then
  // meets the end itself, which ends the link. Any other failure (a write
  // that timed out on a peer that reads nothing) ends the link at once.
  const int err = e.Errno();
  if ((err == EPIPE || err == ECONNRESET) && started_.load()) {
    peer_closed_.store(true);
    return true;
  }
  Close();
  return false;
}

bool Link::QueueFarewell(std::string_view reason) {
  if (IsDone()) return false;
  return out_.TrySend(ByeMsg(reason));
}

int64_t Link::sinceStart() const {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start_).count();
}

bool Link::Start(base::TaskGroup& tasks) {
  started_.store(true);
  last_recv_.store(base::RealClock().UnixNano());
  auto self = shared_from_this();
  bool running = tasks.Go("link writer", [self](std::stop_token) { self->writeLoop(); }).has_value();
  running = running && tasks.Go("link pinger", [self](std::stop_token) { self->pingLoop(); }).has_value();
  running = running && tasks.Go("link watcher", [self](std::stop_token) { self->watchReceiver(); }).has_value();
  running = running && files_.Start(tasks, self, timing_.clock, timing_.fetch_timeout);
  if (!running) {
    term::Debugf("'%s': link tasks could not start", Shown());
    Close();
  }
  return running;
}

void Link::pingLoop() {
  auto done = DoneToken();
  do {
    proto::Msg ping;
    ping.type = proto::TPing;
    ping.time = sinceStart();
    Send(ping);
    checkStale();
    if (stuck(std::chrono::steady_clock::now())) {
      term::Debugf("'%s': output queue full for %s, link dropped", Shown(),
                   settings::DurationText(timing_.stale_after));
      Close();
      return;
    }
  } while (base::SleepCtx(done, timing_.ping_every));
}

bool Link::stuck(base::TimePoint now) {
  // A peer that reads nothing leaves the queue full; the writer's own limit
  // ends the link only once a write has begun and waited that long, while
  // the peer could keep the queue full with a trickle of reads. The queue
  // full at every tick for as long as a silent peer keeps control is a lost
  // peer either way.
  if (out_.Len() < out_.Cap()) {
    full_since_.reset();
    return false;
  }
  if (!full_since_) full_since_ = now;
  return now - *full_since_ >= timing_.stale_after;
}

void Link::watchReceiver() {
  auto done = DoneToken();
  for (;;) {
    auto on = recv_->Active().Recv(done);
    if (!on) return;
    if (*on) {
      term::Printf("▶ '%s'에서 제어 중", Shown());
    } else {
      term::Printf("◀ '%s'의 제어가 끝났습니다", Shown());
      host_.OnControlEnded(*this);
    }
  }
}

void Link::checkStale() {
  const int64_t last = last_recv_.load();
  const auto limit = timing_.stale_after;
  const int64_t now = base::RealClock().UnixNano();
  if (last == 0 || now - last < std::chrono::duration_cast<std::chrono::nanoseconds>(limit).count()) return;
  if (remote_ && ctrl_.Release(remote_)) {
    term::Debugf("'%s'에서 %s 동안 응답이 없어 이 PC로 돌아옴", Shown(), settings::DurationText(limit));
  }
  if (recv_->ReleaseHeld()) {
    term::Debugf("'%s'에서 %s 동안 응답이 없어 눌린 키·단추를 뗌", Shown(), settings::DurationText(limit));
  }
}

Link::ClipSend Link::SendClipText(const std::vector<proto::Msg>& chunks) {
  if (IsDone()) return ClipSend::kClosed;
  // Only the clipboard task queues here, so the room seen now is still
  // there when the chunks go in: a text is queued whole or not at all.
  if (clip_out_.Cap() - clip_out_.Len() < chunks.size()) return ClipSend::kBusy;
  for (const proto::Msg& m : chunks) {
    if (!clip_out_.TrySend(m)) return IsDone() ? ClipSend::kClosed : ClipSend::kBusy;
  }
  return ClipSend::kSent;
}

bool LinkSink::Send(const proto::Msg& msg) {
  auto l = l_.lock();
  if (!l) return handed_over_.load();
  return l->Send(msg);
}

}  // namespace app::link
