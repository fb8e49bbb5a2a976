#include "app/intro/self_intro.h"

namespace app::intro {

proto::Intro SelfIntro::Intro(const std::string& peer_name) {
  proto::Intro in;
  in.version = p_.o.Version;
  in.id = p_.id;
  in.port = p_.port;
  in.os = p_.o.OS;
  in.os_name = p_.o.OSName;
  if (p_.screens.CanListMonitors()) in.monitors = p_.screens.Monitors().Rects();
  in.started = p_.started;
  in.accept_input = p_.allow_remote.load() && p_.permission.Trusted();
  in.clip = p_.clip.On();
  in.files = true;
  in.drag = p_.drags.Receives();
  in.drag_out = p_.drags.SendsOut();
  in.arrange = p_.mover.CanArrangeMonitors();
  in.offer = offerPurposes();
  in.one_time = p_.settings.OneTime();
  p_.settings.Config()->Read([&](const config::Config& c) {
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

proto::Info SelfIntro::Caps() {
  proto::Info info;
  info.drag = p_.drags.Receives();
  info.drag_out = p_.drags.SendsOut();
  info.offer = offerPurposes();
  return info;
}

std::string SelfIntro::offerPurposes() {
  std::string out;
  if (p_.drags.TakesOffers()) out = "drag";
  if (p_.clip.TakesOffers()) out += out.empty() ? "clip" : ",clip";
  return out;
}

}  // namespace app::intro
