// The command line's one-use pass: the first dial of the command-line target
// tries it before the ordinary dial.
#include "app/dial/dialler.h"
#include "app/settings/join_commands.h"
#include "base/format.h"
#include "netx/dial.h"
#include "netx/netx_errors.h"
#include "netx/socket.h"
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
    // A pass that computer does not take (or no longer: it lives a few
    // minutes, and serves once) is answered like a wrong code. The user
    // hears it, and what to do; the ordinary connect that follows asks for
    // the code. A computer that could not be reached is told of by that
    // connect.
    if (dialed.error().Is(netx::kErrBadCode)) {
      term::Printf(
          "✖ 이 연결 명령어의 일회용 허가는 만료되었거나 이미 쓰였습니다 (웹 페이지에 코드를 입력한 뒤 %d분 안에 한 "
          "번만 "
          "쓸 수 있습니다). 웹 페이지에 코드를 다시 입력해 나온 새 명령어를 실행하거나, '%s'의 연결 코드로 연결하세요.",
          static_cast<int64_t>(settings::kPassLife.count()), base::PeerText(seen_.NameAt(netx::HostOf(target))));
    }
    return false;
  }
  settings_.AdoptGroup(dialed->peer);
  host_.AfterDial(ctx, std::shared_ptr<netx::Conn>(std::move(dialed->conn)), dialed->peer, target);
  return true;
}

}  // namespace app::dial
