#include "app/link.h"

#include <chrono>
#include <utility>

#include "base/format.h"
#include "i18n/i18n.h"
#include "proto/records.h"
#include "ui/ui.h"

namespace app {

void coalesceMoves(std::vector<proto::Msg>& batch) {
  size_t keep = 0;
  for (size_t i = 0; i < batch.size(); ++i) {
    if (batch[i].type == proto::TMove && i + 1 < batch.size() && batch[i + 1].type == proto::TMove) continue;
    if (keep != i) batch[keep] = std::move(batch[i]);
    ++keep;
  }
  batch.resize(keep);
}

proto::Msg screenMsg(const geom::Desktop& desk) {
  proto::Msg m;
  m.type = proto::TScreen;
  m.data = proto::Marshal(proto::Screen{desk.Rects()});
  return m;
}

proto::Msg infoMsg(const proto::Info& info) {
  proto::Msg m;
  m.type = proto::TInfo;
  m.data = proto::Marshal(info);
  return m;
}

proto::Msg byeMsg(std::string_view reason) {
  proto::Msg m;
  m.type = proto::TBye;
  m.data = std::string(reason);
  return m;
}

Link::Link(Node& node, std::shared_ptr<netx::Conn> conn)
    : n(node), c(std::move(conn)), start(std::chrono::steady_clock::now()) {}

geom::Desktop Link::desk() const {
  std::lock_guard lock(val_mu_);
  return desk_;
}

void Link::setDesk(geom::Desktop d) {
  std::lock_guard lock(val_mu_);
  desk_ = std::move(d);
}

std::string Link::peerOffer() const {
  std::lock_guard lock(val_mu_);
  return peer_offer_;
}

void Link::setPeerOffer(std::string offer) {
  std::lock_guard lock(val_mu_);
  peer_offer_ = std::move(offer);
}

Link::~Link() {
  // The last owner may be any task; the connection must not stay open.
  close();
}

bool Link::Send(const proto::Msg& m) {
  if (isDone()) return false;
  // An isolated event goes straight out: one thread hand-off less on the
  // way to the peer. Anything queued goes first, so then the queue is used.
  if (c && out.Len() == 0) {
    std::unique_lock lock(send_mu_, std::try_to_lock);
    if (lock.owns_lock() && out.Len() == 0) {
      auto tried = c->TryWrite(m);
      if (!tried) {
        if (!isDone()) ui::Debugf("'%s' write: %v", shown, tried.error());
        close();
        return false;
      }
      switch (*tried) {
        case netx::Conn::Tried::kWritten:
          return true;
        case netx::Conn::Tried::kStarted:
          note->Notify();  // the writer finishes it
          return true;
        case netx::Conn::Tried::kBusy:
          break;
      }
    }
  }
  return out.TrySend(m);
}

void Link::close() {
  // request_stop answers true exactly once.
  if (!done_.request_stop()) return;
  note->Notify();
  if (c) c->Close();
}

bool Link::queueFarewell(std::string_view reason) {
  if (isDone()) return false;
  return out.TrySend(byeMsg(reason));
}

int64_t Link::sinceStart() const {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
}

void Link::pingLoop() {
  const auto every = n.Opts().Timing.ping_every;
  auto done = doneToken();
  do {
    proto::Msg ping;
    ping.type = proto::TPing;
    ping.time = sinceStart();
    Send(ping);
    checkStale();
  } while (base::SleepCtx(done, every));
}

void Link::watchReceiver() {
  auto done = doneToken();
  for (;;) {
    auto on = recv->Active().Recv(done);
    if (!on) return;
    if (*on) {
      ui::Printf("▶ '%s'에서 제어 중", shown);
    } else {
      ui::Printf("◀ '%s'의 제어가 끝났습니다", shown);
      n.flushClipFiles(id);
    }
  }
}

bool LinkSink::Send(const proto::Msg& msg) {
  auto l = l_.lock();
  return l && l->Send(msg);
}

}  // namespace app
