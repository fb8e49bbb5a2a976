// The command line's one-use pass: the first dial of the command-line target
// tries it before the ordinary dial.
#include "app/dial/dialler.h"
#include "base/format.h"
#include "netx/dial.h"
#include "term/term.h"

namespace app::dial {

bool Dialler::JoinWithPass(std::stop_token ctx, const std::string& address, const std::string& pass) {
  netx::Auth auth;
  auth.mode = "pass";
  auth.code = pass;
  const std::string target = settings_.SettingsAddr(address);
  auto dialed = netx::Dial(ctx, target, auth, host_.Intro(""), o_.NetTiming);
  if (!dialed) {
    // The pass itself never reaches the log.
    term::Debugf("허가로 %s에 연결하지 못함: %v", target, base::StripControl(dialed.error().Text()));
    return false;
  }
  settings_.AdoptGroup(dialed->peer);
  host_.AfterDial(ctx, std::shared_ptr<netx::Conn>(std::move(dialed->conn)), dialed->peer, target);
  return true;
}

}  // namespace app::dial
