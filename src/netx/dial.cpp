#include "netx/dial.h"

#include <chrono>

#include "base/try.h"
#include "netx/codes.h"
#include "netx/conn_internal.h"
#include "netx/errors.h"
#include "netx/fixed_text.h"
#include "netx/proof.h"
#include "netx/tls_config.h"
#include "proto/records.h"

namespace netx {
namespace {

bool NeedsGroupKey(std::string_view mode) { return mode == kModeCode || mode == kModeRequest || mode == kModePass; }

// Tells the accepting side that the request is given up. Best effort: the
// connection is closed right after.
void SendCancel(Conn& conn) {
  ConnAccess::SetStop(conn, {});
  proto::Msg bye;
  bye.type = proto::TBye;
  bye.data = std::string(kWordCancel);
  static_cast<void>(conn.WriteMsgs(std::span<const proto::Msg>(&bye, 1)));
}

}  // namespace

base::Result<Dialed> Dial(std::stop_token stop, std::string_view addr, const Auth& auth, proto::Intro intro,
                          const Timing& timing) {
  auto host_port = SplitHostPort(addr);
  if (!host_port || host_port->second.empty()) {
    return base::Fail(base::Error("address " + std::string(addr) + ": missing port"));
  }
  Socket sock = TRY(Socket::Connect(host_port->first, host_port->second, timing.connect, timing.keep_alive, stop));
  sock.Tune(kSendBuffer);
  auto now = [] { return std::chrono::steady_clock::now(); };
  const Deadline deadline = now() + timing.handshake;
  TLSConfig tls = TRY(clientTLSConfig());
  std::unique_ptr<Conn> conn = TRY(ConnAccess::Client(std::move(sock), tls, deadline, stop, timing));
  conn->SetReadDeadline(deadline);
  auto fail = [&](base::Error err) -> base::Result<Dialed> {
    conn->Close();
    return base::Fail(std::move(err));
  };

  const std::string key = ModeKey(auth.mode, auth.code, auth.group_key);
  intro.app = std::string(proto::kAppWord);
  intro.proto = proto::Version;
  intro.auth = auth.mode;
  intro.scan = auth.scan && auth.mode == kModeCode;
  if (auth.mode == kModeGroup) intro.group = auth.group;
  intro.group_key.clear();
  intro.proof = MakeProof(key, Role::kClient, conn->ExportedKey());

  const bool request = auth.mode == kModeRequest;
  if (request) {
    conn->SetReadDeadline(now() + timing.request);
    if (auth.on_check) auth.on_check(CheckNumber(conn->ExportedKey()));
  }

  proto::Msg hello;
  hello.type = proto::THello;
  hello.data = proto::Marshal(intro);
  if (auto sent = conn->WriteMsgs(std::span<const proto::Msg>(&hello, 1)); !sent) return fail(sent.error());

  auto answer = conn->Read();
  if (!answer) {
    if (answer.error().Is(ErrCancelled) && request) SendCancel(*conn);
    return fail(answer.error());
  }
  ConnAccess::SetStop(*conn, {});
  switch (answer->type) {
    case proto::TBye:
      return fail(ErrorForWord(answer->data));
    case proto::TWelcome:
      break;
    default:
      return fail(ErrorOf(ErrProtocol));
  }
  // An invitation is always answered with a refusal word.
  if (auth.mode == kModeInvite) return fail(ErrorOf(ErrProtocol));
  auto welcome = proto::ParseIntro(answer->data);
  if (!welcome || welcome->app != proto::kAppWord) return fail(ErrorOf(ErrProtocol));
  // Nothing from the accepting side is trusted before its proof checks.
  if (!CheckProof(key, Role::kServer, conn->ExportedKey(), welcome->proof)) return fail(ErrorOf(ErrServerProof));
  if (NeedsGroupKey(auth.mode) && welcome->group_key.empty()) return fail(ErrorOf(ErrProtocol));
  conn->SetReadDeadline(std::nullopt);
  return Dialed{std::move(conn), std::move(*welcome)};
}

}  // namespace netx
