// The link's reader: one frame at a time, each handed to the part of the
// node it belongs to. Runs on the task that did the handshake.
#include <chrono>

#include "app/link.h"
#include "base/format.h"
#include "core/receiver.h"
#include "i18n/i18n.h"
#include "proto/records.h"
#include "ui/ui.h"

namespace app {

namespace {

// Usages of the Ctrl and GUI keys, left and right.
constexpr uint32_t kLeftCtrl = 0x700E0, kRightCtrl = 0x700E4;
constexpr uint32_t kLeftGui = 0x700E3, kRightGui = 0x700E7;

}  // namespace

void Link::readLoop(std::stop_token /*ctx*/) {
  // The run's end does not stop the reader by itself: Node::Wait first sends
  // every peer its farewell and then closes the links, which ends this loop.
  // Leaving on the cancellation would close the link under the farewell.
  const auto deadline = n.Opts().Timing.read_deadline;
  for (;;) {
    c->SetReadDeadline(std::chrono::steady_clock::now() + deadline);
    auto m = c->Read();
    if (!m) {
      if (!isDone()) ui::Debugf("'%s' read: %v", shown, m.error());
      return;
    }
    const int64_t now = unixNow();
    lastRecv.store(now);
    if (m->type == proto::TBye) {
      handleBye(*m);
      return;
    }
    dispatch(*m, now);
  }
}

void Link::dispatch(const proto::Msg& m, int64_t now) {
  switch (m.type) {
    case proto::TScreen: {
      auto screen = proto::ParseScreen(m.data);
      if (!screen) return;
      geom::Desktop d(screen->monitors);
      n.Ctrl().UpdateRemoteDesktop(remote, d);
      setDesk(std::move(d));
      ui::Printf("'%s'의 모니터 구성이 변경되었습니다.", shown);
      return;
    }
    case proto::TInfo:
      handleInfo(m.data);
      return;
    case proto::TClip:
      handleClip(m);
      return;
    case proto::TFile:
      if (m.kind == proto::FileAck || m.kind == proto::FileDone || m.kind == proto::FileFail) {
        handleFile(m);
      } else if (m.kind == proto::FileFetch) {
        auto self = shared_from_this();
        uint32_t seq = m.seq;
        n.spawn("fetch", [self, seq](std::stop_token) { self->n.serveFetch(self, seq); });
      } else {
        FileMsg fm{m, nullptr};
        if (m.kind == proto::FileHead || m.kind == proto::FileOffer) fm.drag = currentDragIn();
        fileIn.Send(std::move(fm), doneToken());
      }
      return;
    case proto::TDrag:
      if (n.allowRemote.load()) startDragIn();
      return;
    case proto::TPing: {
      proto::Msg pong;
      pong.type = proto::TPong;
      pong.time = m.time;
      Send(pong);
      return;
    }
    case proto::TPong:
      handlePong(m);
      return;
    default:
      if (core::IsInput(m.type)) handleInput(m, now);
      return;
  }
}

void Link::handleInput(const proto::Msg& m, int64_t now) {
  if (!n.allowRemote.load()) return;
  remote->PeerInput(m.type == proto::TLeave ? 0 : now);
  if (m.type == proto::TEnter && n.Ctrl().Remote()) {
    n.Ctrl().ReturnHome();
    ui::Debugf("'%s'이(가) 이 PC를 제어하기 시작해 이 PC의 제어를 끝냄", shown);
  }
  if (dragInput(m)) return;
  if (m.type == proto::TButton && m.down && m.button == input::Button::Left && n.dragOnNow()) {
    n.Opts().Drag->Press();
  }
  if (m.type == proto::TKey) {
    bool ctrl = recv->HoldingKey(kLeftCtrl) || recv->HoldingKey(kRightCtrl);
    bool gui = recv->HoldingKey(kLeftGui) || recv->HoldingKey(kRightGui);
    if (n.pasteKey(m.key, m.down, ctrl, gui)) return;
    for (const auto& k : keyCompat(m)) recv->Handle(k);
    return;
  }
  recv->Handle(m);
}

void Link::handleBye(const proto::Msg& m) {
  const std::string& text = m.data;
  if (text == kByePause) {
    n.setPaused(id, true);
    paused.store(true);
  } else if (text == kByeReplaced) {
    peerReplaced.store(true);
    replaced.store(true);
  } else {
    if (!text.empty()) {
      // Reasons travel as Korean source text; the translation is looked up
      // here. Peer text is only ever an argument, never the format.
      ui::Printf("'%s': %s", shown, base::StripControl(i18n::T(text)));
    }
    bye.store(true);
  }
}

void Link::handlePong(const proto::Msg& m) {
  int64_t rtt = sinceStart() - m.time;
  if (rtt < 0) return;
  if (rtt == 0) rtt = 1;
  rtt_nano.store(rtt);
  int64_t cur = min_rtt.load();
  while ((cur == 0 || cur > rtt) && !min_rtt.compare_exchange_weak(cur, rtt)) {
  }
  if (first_pong_) {
    first_pong_ = false;
    ui::Debugf("'%s' 왕복 %s", shown, latencyText(std::chrono::nanoseconds(rtt)));
  }
}

std::vector<proto::Msg> Link::keyCompat(const proto::Msg& m) {
  // The chord rewriting between systems hooks in here; keys pass unchanged.
  return {m};
}

}  // namespace app
