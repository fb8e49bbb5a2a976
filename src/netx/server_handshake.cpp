#include "netx/server_handshake.h"

#include <chrono>

#include "base/clock.h"
#include "netx/codes.h"
#include "netx/conn_internal.h"
#include "netx/errors.h"
#include "netx/fixed_text.h"
#include "netx/proof.h"
#include "proto/records.h"

namespace netx {
namespace {

// Sends a refusal word. Best effort: the connection is closed right after.
void SendBye(Conn& conn, std::string_view word) {
  proto::Msg bye;
  bye.type = proto::TBye;
  bye.data = std::string(word);
  static_cast<void>(conn.WriteMsgs(std::span<const proto::Msg>(&bye, 1)));
}

// The outcome of the mode's check: success, or the error to reject with.
using Verdict = std::optional<base::Error>;

Verdict CheckCode(const Keys& keys, const proto::Intro& peer, Ekm ekm) {
  if (keys.can_try && !keys.can_try()) return ErrorOf(ErrBadCode);  // throttled: not checked, not counted
  if (!IsCode(keys.code) || !CheckProof(ModeKey(kModeCode, keys.code, ""), Role::kClient, ekm, peer.proof)) {
    if (keys.failed) keys.failed(peer.name, peer.scan);
    return ErrorOf(ErrBadCode);
  }
  return std::nullopt;
}

Verdict CheckPass(Conn& conn, const Keys& keys, const proto::Intro& peer) {
  if (!keys.passes || (keys.can_try && !keys.can_try())) return ErrorOf(ErrBadCode);
  for (const std::string& pass : keys.passes(conn.RemoteIP())) {
    std::string key = ModeKey(kModePass, pass, "");
    if (CheckProof(key, Role::kClient, conn.ExportedKey(), peer.proof)) {
      ConnAccess::SetSecret(conn, std::move(key));
      if (keys.use_pass) keys.use_pass(pass);
      return std::nullopt;
    }
  }
  return ErrorOf(ErrBadCode);
}

Verdict CheckGroup(const Keys& keys, const proto::Intro& peer, Ekm ekm) {
  if (keys.group_key.empty() || peer.group != keys.group ||
      !CheckProof(ModeKey(kModeGroup, "", keys.group_key), Role::kClient, ekm, peer.proof)) {
    return ErrorOf(ErrNeedCode);
  }
  return std::nullopt;
}

Verdict CheckInvite(Conn& conn, const Keys& keys, const proto::Intro& peer) {
  if (!keys.invite) return ErrorOf(ErrNeedCode);
  Request req;
  req.name = peer.name;
  req.os = peer.os;
  req.ip = conn.RemoteIP();
  req.port = peer.port;
  return ErrorOf(keys.invite(req) ? ErrInvited : ErrBusy);
}

}  // namespace

Accepted ServerHandshake(Socket sock, const TLSConfig& tls, const Keys& keys, const Timing& timing,
                         std::stop_token stop) {
  Accepted out;
  auto fail = [&](base::Error err) {
    if (out.conn) out.conn->Close();
    out.conn.reset();
    out.error = std::move(err);
    return std::move(out);
  };
  sock.Tune(kSendBuffer);
  const Deadline deadline = std::chrono::steady_clock::now() + timing.handshake;
  auto made = ConnAccess::Server(std::move(sock), tls, deadline, stop, timing);
  if (!made) return fail(made.error());
  out.conn = std::move(*made);
  Conn& conn = *out.conn;
  conn.SetReadDeadline(deadline);
  ConnAccess::SetFrameGuard(conn, true);

  auto hello = conn.Read();
  if (!hello) return fail(hello.error());
  if (hello->type != proto::THello) return fail(ErrorOf(ErrProtocol));
  auto intro = proto::ParseIntro(hello->data);
  if (!intro || intro->app != proto::kAppWord) return fail(ErrorOf(ErrProtocol));
  out.peer = std::move(*intro);
  const proto::Intro& peer = *out.peer;

  auto reject = [&](const base::Error& err) {
    if (err.Is(ErrBadCode)) {
      // Every wrong code costs the dialler a second, whatever the reason.
      base::SleepCtx(stop, timing.bad_code_delay);
    }
    // Only rejections have a word; any other failure closes without one.
    std::string_view word;
    for (const base::ErrorId* id :
         {&ErrBadCode, &ErrNeedCode, &ErrVersion, &ErrDenied, &ErrNoAnswer, &ErrInvited, &ErrBusy, &ErrFull}) {
      if (err.Is(*id)) word = WordOf(*id);
    }
    if (!word.empty()) SendBye(conn, word);
    return fail(err);
  };

  if (peer.proto != proto::Version) return reject(ErrorOf(ErrVersion));
  if (keys.full && keys.full(peer.id)) return reject(ErrorOf(ErrFull));

  const std::string& mode = peer.auth;
  Verdict verdict;
  if (mode == kModeCode) {
    verdict = CheckCode(keys, peer, conn.ExportedKey());
  } else if (mode == kModePass) {
    verdict = CheckPass(conn, keys, peer);
  } else if (mode == kModeGroup) {
    verdict = CheckGroup(keys, peer, conn.ExportedKey());
  } else if (mode == kModeInvite) {
    verdict = CheckInvite(conn, keys, peer);
  } else if (mode == kModeRequest) {
    if (!keys.approve || (keys.can_try && !keys.can_try())) {
      verdict = ErrorOf(ErrDenied);
    } else if (auto approved = ConnAccess::WaitApproval(conn, keys, peer); !approved) {
      const base::Error& err = approved.error();
      if (!err.Is(ErrNoAnswer) && !err.Is(ErrDenied)) return fail(err);  // cancelled or broken: no word
      verdict = err;
    }
  } else {
    verdict = ErrorOf(ErrNeedCode);
  }
  if (verdict) return reject(*verdict);

  ConnAccess::SetFrameGuard(conn, false);
  ConnAccess::SetStop(conn, {});
  conn.SetReadDeadline(std::nullopt);
  out.mode = mode;
  return out;
}

}  // namespace netx
