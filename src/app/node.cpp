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

}  // namespace app
