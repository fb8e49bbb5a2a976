#include "app/power/power_off.h"

#include <thread>

#include "app/link/link_messages.h"
#include "app/settings/texts.h"
#include "i18n/i18n.h"
#include "proto/records.h"
#include "term/term.h"

namespace app::power {

bool PowerTogether::ShutdownPeersOn() const {
  bool on = false;
  o_.Config->Read([&](const config::Config& c) { on = c.shutdown_peers; });
  return on;
}

void PowerTogether::SetShutdownPeers(bool on) {
  const int64_t now_ms = settings::UnixNow() / 1'000'000;
  settings::ReportSave(o_.Config->Update([&](config::Config& c) {
    c.shutdown_peers = on;
    // A new choice always wins over the last one, even when the clock went
    // back or the stored time came from a peer whose clock runs ahead.
    c.shutdown_peers_time = now_ms > c.shutdown_peers_time ? now_ms : c.shutdown_peers_time + 1;
  }));
  links_.Broadcast(link::InfoMsg(settings_.ShutdownInfo()));
}

void PowerTogether::ComputerEnding(const std::function<bool()>& power_off) {
  if (settings_.OneTime()) return;
  // A note goes to the debug log here and to every peer's.
  auto note = [this](std::string_view text) {
    term::Debugf("%s", text);
    proto::Info info;
    info.note = std::string(text);
    links_.Broadcast(link::InfoMsg(info));
  };
  if (ShutdownPeersOn()) {
    note(i18n::T("컴퓨터가 끝나는 중: 연결된 컴퓨터 모두 종료 설정 켜짐, 끄기인지 확인하는 중"));
    if (power_off && power_off()) {
      term::Debugf("컴퓨터가 끝나는 중: 끄기로 판단해 연결된 컴퓨터도 끔");
      term::Flush();
      PowerOff();
      return;
    }
    note(i18n::T("컴퓨터가 끝나는 중: 끄기가 아님(다시 시작이거나 알 수 없음)으로 판단해 알리지 않음"));
  } else {
    note(i18n::T("컴퓨터가 끝나는 중: 연결된 컴퓨터 모두 종료 설정이 꺼져 있어 알리지 않음"));
  }
  // Gives the notes a moment to leave before the system takes the process.
  std::this_thread::sleep_for(o_.Timing.ending_pause);
}

void PowerTogether::PowerOff() {
  if (remote_off_.load() || !ShutdownPeersOn()) return;
  const std::vector<link::LinkRef> links = links_.All();
  if (links.empty()) return;
  const auto began = std::chrono::steady_clock::now();
  proto::Info off;
  off.shutdown = true;
  const proto::Msg msg = link::InfoMsg(off);
  for (const link::LinkRef& l : links) {
    // A full queue drops the notice for that link only.
    if (!l->IsDone()) static_cast<void>(l->Send(msg));
    term::Printf("'%s'의 전원도 끕니다.", l->Shown());
  }
  while (std::chrono::steady_clock::now() - began < o_.Timing.off_flush) {
    bool drained = true;
    for (const link::LinkRef& l : links) drained = drained && (l->IsDone() || l->OutputEmpty());
    if (drained) {
      std::this_thread::sleep_for(o_.Timing.off_settle);
      return;
    }
    std::this_thread::sleep_for(o_.Timing.off_poll);
  }
}

void PowerTogether::PeerPoweredOff(const std::string& shown) {
  if (!power_.CanShutdown()) {
    term::Printf("'%s'의 전원이 꺼졌습니다. 이 컴퓨터의 전원은 끌 수 없습니다.", shown);
    return;
  }
  bool expected = false;
  if (!remote_off_.compare_exchange_strong(expected, true)) return;
  term::Printf("'%s'의 전원이 꺼져 이 컴퓨터의 전원도 끕니다.", shown);
  term::Flush();
  if (auto done = power_.ShutdownComputer(); !done) {
    remote_off_.store(false);
    term::Printf("⚠ 이 컴퓨터의 전원을 끄지 못했습니다(%v).", done.error());
    return;
  }
  term::Debugf("이 컴퓨터에 끄기를 보냈습니다.");
  term::Flush();
}

}  // namespace app::power
