// Tasks of the start order whose work comes with the discovery, console,
// monitor, event and hook code. Each returns at once for now, so the start
// order is already the final one.
#include <algorithm>

#include "app/link.h"
#include "base/format.h"
#include "i18n/i18n.h"
#include "netx/codes.h"
#include "ui/ui.h"

namespace app {

void Node::discoveryLoop(std::stop_token /*ctx*/) {}
void Node::savedPeersLoop(std::stop_token /*ctx*/) {}
void Node::pollMonitors(std::stop_token /*ctx*/) {}
void Node::printBanner() {}
void Node::startConsole(std::stop_token /*ctx*/) {}
void Node::runHooks(std::stop_token /*ctx*/) {}
void Node::watchHooks(std::stop_token /*ctx*/) {}
void Node::watchTrust(std::stop_token /*ctx*/) {}
void Node::applyHotkey() {}

void Node::join(std::stop_token ctx, const std::string& address) { connectTo(ctx, address, "", true); }

void Node::defaultAutoStart() {
  // Acts only on a macOS node, which this program never is.
  if (o_.OS != "darwin") return;
}

void Node::printConnected(const std::string& peer_name, const std::string& os_name, const geom::Desktop& desk,
                          bool accepts, geom::Place place, bool undecided) {
  // The link-start block of the console comes with the console code.
  ui::Debugf("link %s (%s): %d monitors, input %v, place %s%s", base::StripControl(peer_name),
             base::StripControl(os_name), static_cast<int>(desk.Size()), accepts, place.String(),
             undecided ? " (undecided)" : "");
}

void Node::updateTitle() {
  if (!o_.SetTitle) return;
  std::vector<std::string> names;
  {
    std::lock_guard lock(mu_);
    for (auto& [_, l] : links_) names.push_back(base::StripControl(l->name));
  }
  std::sort(names.begin(), names.end());
  if (!names.empty()) {
    std::string joined;
    for (const auto& nm : names) joined += (joined.empty() ? "" : ", ") + nm;
    o_.SetTitle(i18n::Tf("KestrelPass — 연결됨: %s", joined));
  } else {
    o_.SetTitle(i18n::Tf("KestrelPass — 연결 대기 중 (연결 코드 %s)", netx::NormalizeCode(code())));
  }
}

}  // namespace app
