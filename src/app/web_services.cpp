// What the node needs of the web servers, pairing passes, install and
// update. The web and update code builds on these entry points; until it is
// bound, each does the least its callers rely on.
#include "app/link.h"
#include "ui/ui.h"

namespace app {

void Node::startWeb(std::stop_token /*ctx*/) {
  // The small web server on the web port opens here; below 0 it is off.
  if (o_.WebPort < 0) return;
}

void Node::serveHTTP(netx::Socket sock, bool /*peer_routes*/) {
  // No web server is bound yet: the connection closes without a word, as the
  // server does for requests it does not serve.
  sock.Close();
}

std::vector<std::string> Node::passesFor(const std::string& /*ip*/) { return {}; }

void Node::usePass(const std::string& /*pass*/) {}

void Node::maybeInstallAfterJoin() {}

void Node::fetchPeerBinary(const LinkRef& /*l*/) {}

void Node::updateLoop(std::stop_token /*ctx*/) {}

}  // namespace app
