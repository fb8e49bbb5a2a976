#include "app/link/link.h"

#include <chrono>
#include <utility>

#include "app/settings/texts.h"
#include "base/format.h"
#include "ui/ui.h"

namespace app {

Link::Link(const proto::Intro& peer, Parts parts)
    : host_(*parts.host),
      ctrl_(*parts.ctrl),
      c_(std::move(parts.conn)),
      recv_(std::move(parts.recv)),
      timing_(parts.timing),
      start_(std::chrono::steady_clock::now()),
      id_(peer.id),
      name_(peer.name),
      shown_(base::PeerText(peer.name)),
      os_(peer.os),
      os_name_(peer.os_name),
      version_(peer.version),
      ip_(c_->RemoteIP()),
      listen_(WithPort(ip_, peer.port >= 1 ? peer.port : parts.settings_port)),
      dialer_(parts.dialer),
      peer_files_(peer.files),
      peer_arrange_(peer.arrange),
      peer_clip_(peer.clip),
      desk_(peer.monitors),
      peer_offer_(peer.offer),
      compat_(KeyCompatEnv{
          .local_os = host_.LocalOS(),
          .peer_os = os_,
          .held = [this](std::uint32_t usage) { return recv_->HoldingKey(usage); },
          .front_app = [this] { return host_.FrontApp(); },
          .open_task_manager = host_.CanOpenTaskManager()
                                   ? std::function<void()>([this] { host_.OpenTaskManager(shown_); })
                                   : std::function<void()>(),
      }) {}

Link::~Link() {
  // The last owner may be any task; the connection must not stay open.
  Close();
}

geom::Desktop Link::Desk() const {
  std::lock_guard lock(val_mu_);
  return desk_;
}

std::string Link::PeerOffer() const {
  std::lock_guard lock(val_mu_);
  return peer_offer_;
}

void Link::SetPeerOffer(std::string offer) {
  std::lock_guard lock(val_mu_);
  peer_offer_ = std::move(offer);
}

bool Link::Send(const proto::Msg& m) {
  if (IsDone()) return false;
  // An isolated event goes straight out: one thread hand-off less on the
  // way to the peer. Anything queued goes first, so then the queue is used.
  if (out_.Len() == 0) {
    std::unique_lock lock(send_mu_, std::try_to_lock);
    if (lock.owns_lock() && out_.Len() == 0) {
      auto tried = c_->TryWrite(m);
      if (!tried) {
        if (!IsDone()) ui::Debugf("'%s' write: %v", shown_, tried.error());
        Close();
        return false;
      }
      switch (*tried) {
        case netx::Conn::Tried::kWritten:
          return true;
        case netx::Conn::Tried::kStarted:
          note_->Notify();  // the writer finishes it
          return true;
        case netx::Conn::Tried::kBusy:
          break;
      }
    }
  }
  return out_.TrySend(m);
}

void Link::Close() {
  // request_stop answers true exactly once.
  if (!done_.request_stop()) return;
  note_->Notify();
  c_->Close();
}

bool Link::QueueFarewell(std::string_view reason) {
  if (IsDone()) return false;
  return out_.TrySend(ByeMsg(reason));
}

int64_t Link::sinceStart() const {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start_).count();
}

bool Link::Start(base::TaskGroup& tasks) {
  last_recv_.store(base::RealClock().UnixNano());
  auto self = shared_from_this();
  bool running = tasks.Go("link writer", [self](std::stop_token) { self->writeLoop(); }).has_value();
  running = running && tasks.Go("link pinger", [self](std::stop_token) { self->pingLoop(); }).has_value();
  running = running && tasks.Go("link watcher", [self](std::stop_token) { self->watchReceiver(); }).has_value();
  if (running && host_.Files() != nullptr) {
    FileHost* files = host_.Files();
    fetches_ = std::make_shared<FetchTable>(
        [files](std::string name, std::function<void(std::stop_token)> fn) {
          return files->Spawn(std::move(name), std::move(fn));
        },
        timing_.clock, timing_.fetch_timeout);
    running = tasks.Go("link files", [self](std::stop_token) { self->fileLoop(); }).has_value();
    file_task_.store(running);
    for (size_t i = 0; running && i < kFetchWorkers; ++i) {
      running = tasks.Go("link fetches", [self](std::stop_token) { self->fetchLoop(); }).has_value();
    }
  }
  if (!running) {
    ui::Debugf("'%s': link tasks could not start", shown_);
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
  } while (base::SleepCtx(done, timing_.ping_every));
}

void Link::watchReceiver() {
  auto done = DoneToken();
  for (;;) {
    auto on = recv_->Active().Recv(done);
    if (!on) return;
    if (*on) {
      ui::Printf("▶ '%s'에서 제어 중", shown_);
    } else {
      ui::Printf("◀ '%s'의 제어가 끝났습니다", shown_);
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
    ui::Debugf("'%s'에서 %s 동안 응답이 없어 이 PC로 돌아옴", shown_, DurationText(limit));
  }
  if (recv_->ReleaseHeld()) {
    ui::Debugf("'%s'에서 %s 동안 응답이 없어 눌린 키·단추를 뗌", shown_, DurationText(limit));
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
  return l && l->Send(msg);
}

}  // namespace app
