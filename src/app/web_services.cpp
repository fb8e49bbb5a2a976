// What the node needs of the web servers, pairing passes, install and
// update. The web and update code builds on these entry points; until it is
// bound, each does the least its callers rely on.
#include "app/install_files.h"
#include "app/link.h"
#include "app/values.h"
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

bool Node::canServe(std::string_view os) {
  if (os == "linux") return canServe("linux-x64") || canServe("linux-arm64");
  const std::string_view file = targetFile(os);
  if (file.empty()) return false;
  // This program itself serves its own system.
  const std::string own = o_.OS == "linux" ? (o_.Arch == "arm64" ? "linux-arm64" : "linux-x64") : o_.OS;
  if (os == own && !o_.SelfPath.empty() && install::fileExists(o_.SelfPath)) return true;
  if (o_.FilesDir.empty()) return false;
  const std::string dir = o_.FilesDir + "/";
  if (install::fileExists(dir + std::string(file)) || install::fileExists(dir + std::string(file) + ".gz")) return true;
  // FIXME: copies fetched from peers count once the fetch code keeps them.
  return os == "darwin" && install::fileExists(dir + "KestrelPass-mac.zip");
}

}  // namespace app
