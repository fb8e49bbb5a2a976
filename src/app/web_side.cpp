#include "app/web_side.h"

#include "app/progs/scripts.h"
#include "app/settings/join_commands.h"
#include "i18n/i18n.h"

namespace app {

WebSide::WebSide(const settings::Options& o, int peer_port, settings::NodeSettings& settings, progs::Programs& programs,
                 clip::ClipSharing& clip, core::Controller& ctrl, NodeCalls node)
    : o_(o),
      peer_port_(peer_port),
      settings_(settings),
      programs_(programs),
      clip_(clip),
      ctrl_(ctrl),
      node_(std::move(node)) {}

void WebSide::Attach(webport::WebServer& web, pairing::Pairing& pair) {
  web_ = &web;
  pair_ = &pair;
}

std::string WebSide::Script(bool windows, std::string_view lang, std::string_view host, std::string_view pass,
                            bool install) {
  const int web_port = web_ ? web_->Port() : 0;
  const progs::ScriptInput in{.lang = i18n::Lang(std::string(lang)),
                              .name = settings_.Name(),
                              .server = progs::HostPort(host, peer_port_),
                              .web = "http://" + settings::WebBaseOf(host, web_port, peer_port_),
                              .pass = std::string(pass),
                              .install = install,
                              .can_serve = [this](std::string_view target) { return programs_.CanServe(target); }};
  return windows ? progs::WinScript(in) : progs::MacScript(in);
}

std::vector<webport::WebPeer> WebSide::LinkedPeers() {
  std::vector<webport::WebPeer> out;
  for (const auto& r : ctrl_.Status().remotes)
    out.push_back(webport::WebPeer{r.name, r.side, r.accept_input, !r.auto_side});
  return out;
}

}  // namespace app
