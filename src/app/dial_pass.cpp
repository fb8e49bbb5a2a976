// The command line's one-use pass: the first dial of the command-line target
// tries it before the ordinary dial.
#include "app/link.h"
#include "netx/dial.h"
#include "ui/ui.h"

namespace app {

bool Node::joinWithPass(std::stop_token ctx, const std::string& address, const std::string& pass) {
  netx::Auth auth;
  auth.mode = "pass";
  auth.code = pass;
  const std::string target = settingsAddr(address);
  auto dialed = netx::Dial(ctx, target, auth, intro(""), o_.NetTiming);
  if (!dialed) {
    // The pass itself never reaches the log.
    ui::Debugf("허가로 %s에 연결하지 못함: %v", target, base::StripControl(dialed.error().Text()));
    return false;
  }
  adoptGroup(dialed->peer);
  afterDial(ctx, std::shared_ptr<netx::Conn>(std::move(dialed->conn)), dialed->peer, target);
  return true;
}

}  // namespace app
