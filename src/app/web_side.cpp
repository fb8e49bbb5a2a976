#include "app/web_side.h"

#include "app/progs/scripts.h"
#include "app/settings/join_commands.h"
#include "i18n/i18n.h"

namespace app {

WebSide::WebSide(const Options& o, int peer_port, NodeSettings& settings, Programs& programs, ClipSharing& clip,
                 core::Controller& ctrl, NodeCalls node)
    : o_(o),
      peer_port_(peer_port),
      settings_(settings),
      programs_(programs),
      clip_(clip),
      ctrl_(ctrl),
      node_(std::move(node)) {}

void WebSide::Attach(WebServer& web, Pairing& pair) {
  web_ = &web;
  pair_ = &pair;
}

std::string WebSide::Script(bool windows, std::string_view lang, std::string_view host, std::string_view pass,
                            bool install) {
  const int web_port = web_ ? web_->Port() : 0;
  const ScriptInput in{.lang = i18n::Lang(std::string(lang)),
                       .name = settings_.Name(),
                       .server = HostPort(host, peer_port_),
                       .web = "http://" + WebBaseOf(host, web_port, peer_port_),
                       .pass = std::string(pass),
                       .install = install};
  return windows ? WinScript(in) : MacScript(in);
}

std::vector<WebPeer> WebSide::LinkedPeers() {
  std::vector<WebPeer> out;
  for (const auto& r : ctrl_.Status().remotes) out.push_back(WebPeer{r.name, r.side, r.accept_input});
  return out;
}

}  // namespace app
