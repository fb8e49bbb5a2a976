#include "app/node.h"

#include "app/link/link_messages.h"
#include "app/values/values.h"
#include "base/format.h"
#include "i18n/i18n.h"
#include "netx/socket.h"
#include "term/term.h"

namespace app {

bool Node::Spawn(std::string name, std::function<void(std::stop_token)> fn) {
  auto started = tasks_.Go(name, std::move(fn));
  if (!started) term::Debugf("task %s: %v", name, started.error());
  return started.has_value();
}

proto::Intro Node::Intro(const std::string& peer_name) {
  proto::Intro in;
  in.version = o_.Version;
  in.id = id_;
  in.port = port_;
  in.os = o_.OS;
  in.os_name = o_.OSName;
  if (o_.Desk->CanListMonitors()) in.monitors = o_.Desk->Monitors().Rects();
  in.started = started_;
  in.accept_input = allow_remote_.load() && o_.Desk->Trusted();
  in.clip = clip_->On();
  in.files = true;
  in.drag = drags_->Receives();
  in.drag_out = drags_->SendsOut();
  in.arrange = o_.Desk->CanArrangeMonitors();
  in.offer = offerPurposes();
  in.one_time = settings_->OneTime();
  o_.Config->Read([&](const config::Config& c) {
    in.name = c.name;
    in.group = c.group_id;
    in.swap_ctrl_cmd = config::On(c.mac_swap_ctrl_cmd);
    if (!peer_name.empty()) {
      if (auto it = c.layout.find(peer_name); it != c.layout.end()) in.peer_side = it->second;
      if (auto it = c.layout_time.find(peer_name); it != c.layout_time.end()) in.side_time = it->second;
    }
  });
  return in;
}

settings::JoinCommands Node::joinCommandsAt(std::string_view host) {
  std::string h(host);
  if (host.find(':') != std::string_view::npos) h = base::Sprintf("[%s]", host);
  const int web = web_ ? web_->Port() : 0;
  return settings::JoinCommandsOf(settings::WebBaseOf(h, web, port_),
                                  [this](std::string_view os) { return programs_->CanServe(os); });
}

std::pair<std::string, bool> Node::runningAt(const std::string& ip) {
  // Seen on the network lately and speaking this protocol.
  for (const netx::Found& f : dial_->Seen().Present()) {
    if (netx::HostOf(f.addr) != ip || f.proto != proto::Version) continue;
    return {f.id, static_cast<bool>(links_->Find(f.id))};
  }
  for (const link::LinkRef& l : links_->All()) {
    if (l->Peer().IP() == ip) return {l->ID(), true};
  }
  return {"", false};
}

void Node::openTaskManager(const std::string& peer) {
  Spawn("task manager", [this, peer](std::stop_token) {
    if (auto opened = o_.Desk->OpenTaskManager(); !opened) {
      term::Debugf("작업 관리자 단축키: 이 컴퓨터의 프로그램을 열지 못함: %v", opened.error());
      return;
    }
    term::Debugf("작업 관리자 단축키: '%s'에서 눌러 이 컴퓨터의 프로그램을 엶", peer);
  });
}

}  // namespace app
