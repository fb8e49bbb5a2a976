// The power-off-together setting as links carry it, and a peer's power-off.
#include "app/link.h"
#include "base/format.h"
#include "ui/ui.h"

namespace app {

proto::Info Node::shutdownInfo() const {
  proto::Info info;
  cfg_->Read([&](const config::Config& c) {
    info.shutdown_all = c.shutdown_peers;
    info.shutdown_all_time = c.shutdown_peers_time;
  });
  return info;
}

void Node::adoptShutdownPeers(const Link* from, bool on, int64_t t) {
  bool cur = false;
  int64_t cur_t = 0;
  cfg_->Read([&](const config::Config& c) {
    cur = c.shutdown_peers;
    cur_t = c.shutdown_peers_time;
  });
  if (!(cur_t < t || (cur_t == t && on && !cur))) return;
  auto saved = cfg_->Update([&](config::Config& c) {
    c.shutdown_peers = on;
    c.shutdown_peers_time = t;
  });
  if (!saved) ui::Printf("⚠ 설정을 저장하지 못했습니다(%v).", saved.error());
  if (on != cur) ui::Debugf("연결된 컴퓨터 모두 종료: '%s'의 설정에 맞춰 %s", from->shown, on ? "켬" : "끔");
  proto::Info info;
  info.shutdown_all = on;
  info.shutdown_all_time = t;
  const proto::Msg m = infoMsg(info);
  std::lock_guard lock(mu_);
  for (auto& [_, l] : links_) {
    if (l.get() != from) l->Send(m);
  }
}

void Link::handleShutdown() {
  if (!n.Opts().ShutdownComputer) {
    ui::Printf("'%s'의 전원이 꺼졌습니다. 이 컴퓨터의 전원은 끌 수 없습니다.", shown);
    return;
  }
  bool expected = false;
  if (!n.remoteOff.compare_exchange_strong(expected, true)) return;
  ui::Printf("'%s'의 전원이 꺼져 이 컴퓨터의 전원도 끕니다.", shown);
  ui::Flush();
  if (auto done = n.Opts().ShutdownComputer(); !done) {
    n.remoteOff.store(false);
    ui::Printf("⚠ 이 컴퓨터의 전원을 끄지 못했습니다(%v).", done.error());
    return;
  }
  ui::Debugf("이 컴퓨터에 끄기를 보냈습니다.");
  ui::Flush();
}

}  // namespace app
