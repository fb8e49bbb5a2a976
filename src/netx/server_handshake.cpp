#include "netx/server_handshake.h"

#include <openssl/crypto.h>

#include <array>
#include <chrono>
#include <mutex>

#include "base/clock.h"
#include "netx/codes.h"
#include "netx/conn_internal.h"
#include "netx/fixed_text.h"
#include "netx/netx_errors.h"
#include "netx/proof.h"
#include "netx/spake2.h"
#include "netx/steps.h"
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

// Judging code confirmations one at a time, process-wide, makes each one see
// the block and the code renewal that every earlier one caused: a client
// cannot hold many connections between share and confirmation and have all
// of them compared against the state they started under.
std::mutex& ConfirmLock() {
  static std::mutex mu;
  return mu;
}

// Counts a wrong code; returns what is left to do once no lock is held.
FailFollowUp CountFail(const Keys& keys, const proto::Intro& peer) {
  return keys.failed ? keys.failed(peer.name, peer.scan) : FailFollowUp{};
}

// Mode "code": SPAKE2 with this computer as party B. Answers the dialler's
// share with its own, then judges the dialler's confirmation.
// Code attempts are refused unchecked and uncounted for now: the address is
// blocked, or code pairing is closed node-wide.
bool codesRefused(const Keys& keys) {
  return (keys.can_try && !keys.can_try()) || (keys.code_locked && keys.code_locked());
}

Verdict AcceptCode(Conn& conn, const Keys& keys, const proto::Intro& peer) {
  if (codesRefused(keys)) return ErrorOf(kErrBadCode);  // throttled: not checked, not counted
  const std::string code = NormalizeCode(keys.code);
  if (!IsCode(code)) {
    FailFollowUp then;
    if (keys.judge_code) {
      then = keys.judge_code(peer.name, peer.scan, code, [] { return false; }).then;
    } else {
      then = CountFail(keys, peer);
    }
    if (then) then();
    return ErrorOf(kErrBadCode);
  }
  const std::optional<SpakePoint> share = ParseSpakeHex(peer.spake);
  if (!share) return ErrorOf(kErrProtocol);
  auto party = Spake2::Start(Spake2::Role::kB, kSpakeClientId, kSpakeServerId, CodeScalar(code));
  if (!party) return party.error();
  // The answer depends on the dialler's share only through its form: a
  // share refused for its value here (one that makes K the point at
  // infinity, say) would tell the dialler something about its guess without
  // costing it a counted try.
  proto::Step answer;
  answer.spake = Hex(party->Share());
  const proto::Msg msg = StepMsg(std::move(answer));
  if (auto sent = conn.WriteMsgs(std::span<const proto::Msg>(&msg, 1)); !sent) return sent.error();

  auto reply = conn.Read();
  if (!reply) return reply.error();  // closed or broken: nothing counted
  if (reply->type == proto::TBye) return ErrorOf(kErrClosed);
  const std::optional<proto::Step> step = StepOf(*reply);
  if (!step) return ErrorOf(kErrProtocol);

  const std::optional<SpakeOutcome> keys_out = party->Finish(*share, conn.ExportedKey());
  SpakeMac confirm{};
  const bool well_formed = Unhex(step->confirm, confirm);
  auto right = [&] {
    return keys_out && well_formed && CRYPTO_memcmp(confirm.data(), keys_out->ca.data(), confirm.size()) == 0;
  };
  FailFollowUp then;
  bool wrong = false;
  {
    std::lock_guard lock(ConfirmLock());
    if (keys.judge_code) {
      // The node checks, compares and counts in one step of its own.
      CodeJudgement j = keys.judge_code(peer.name, peer.scan, code, right);
      wrong = j.verdict != CodeVerdict::kRight;
      then = std::move(j.then);
    } else {
      if (codesRefused(keys)) return ErrorOf(kErrBadCode);  // blocked meanwhile: not compared
      // A code renewed since the share was made (after too many wrong codes,
      // or by the user) takes every confirmation made for the old one down.
      const bool renewed = keys.code_now && NormalizeCode(keys.code_now()) != code;
      wrong = renewed || !right();
      if (wrong) then = CountFail(keys, peer);
    }
  }
  if (then) then();
  if (wrong) return ErrorOf(kErrBadCode);
  ConnAccess::SetCodeProof(conn, Hex(keys_out->cb));
  return std::nullopt;
}

// Mode "request": the dialler has committed to its nonce; this side sends
// its own, takes the reveal and only then asks its user, showing the check
// number made from both.
Verdict AcceptRequest(Conn& conn, const Keys& keys, const proto::Intro& peer) {
  if (!keys.approve || (keys.can_try && !keys.can_try())) return ErrorOf(kErrDenied);
  std::array<uint8_t, 32> commit{};
  if (!Unhex(peer.commit, commit)) return ErrorOf(kErrProtocol);
  const Nonce server_nonce = NewNonce();
  proto::Step answer;
  answer.nonce = Hex(server_nonce);
  const proto::Msg msg = StepMsg(std::move(answer));
  if (auto sent = conn.WriteMsgs(std::span<const proto::Msg>(&msg, 1)); !sent) return sent.error();

  auto reply = conn.Read();
  if (!reply) return reply.error();
  if (reply->type == proto::TBye) return ErrorOf(kErrRequestCancelled);
  const std::optional<proto::Step> step = StepOf(*reply);
  Nonce client_nonce{};
  if (!step || !Unhex(step->reveal, client_nonce)) return ErrorOf(kErrProtocol);
  const std::array<uint8_t, 32> want = NonceCommit(client_nonce);
  // A reveal that does not open the commitment is refused without asking.
  if (CRYPTO_memcmp(want.data(), commit.data(), want.size()) != 0) return ErrorOf(kErrProtocol);

  const std::string check = CheckNumber(conn.ExportedKey(), client_nonce, server_nonce);
  if (auto approved = ConnAccess::WaitApproval(conn, keys, peer, check); !approved) return approved.error();
  return std::nullopt;
}

Verdict CheckPass(Conn& conn, const Keys& keys, const proto::Intro& peer) {
  if (!keys.passes || (keys.can_try && !keys.can_try())) return ErrorOf(kErrBadCode);
  for (const std::string& pass : keys.passes(conn.RemoteIP())) {
    std::string key = ModeKey(kModePass, pass, "");
    if (CheckProof(key, Role::kClient, conn.ExportedKey(), peer.proof)) {
      ConnAccess::SetSecret(conn, std::move(key));
      if (keys.use_pass) keys.use_pass(pass);
      return std::nullopt;
    }
  }
  return ErrorOf(kErrBadCode);
}

Verdict CheckGroup(Conn& conn, const Keys& keys, const proto::Intro& peer) {
  std::string group_key = peer.group == keys.group ? keys.group_key : std::string();
  if (group_key.empty() && !peer.group.empty() && peer.group != keys.group && keys.group_key_for) {
    group_key = keys.group_key_for(peer.group);
  }
  std::string key = ModeKey(kModeGroup, "", group_key);
  if (group_key.empty() || !CheckProof(key, Role::kClient, conn.ExportedKey(), peer.proof)) {
    return ErrorOf(kErrNeedCode);
  }
  // The welcome proves the group the peer proved.
  ConnAccess::SetSecret(conn, std::move(key));
  return std::nullopt;
}

Verdict CheckInvite(Conn& conn, const Keys& keys, const proto::Intro& peer) {
  if (!keys.invite) return ErrorOf(kErrNeedCode);
  Request req;
  req.name = peer.name;
  req.os = peer.os;
  req.ip = conn.RemoteIP();
  req.id = peer.id;
  req.started = peer.started;
  req.port = peer.port;
  return ErrorOf(keys.invite(req) ? kErrInvited : kErrBusy);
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
  if (hello->type != proto::THello) return fail(ErrorOf(kErrProtocol));
  auto intro = proto::ParseIntro(hello->data);
  if (!intro || intro->app != proto::kAppWord) return fail(ErrorOf(kErrProtocol));
  out.peer = std::move(*intro);
  const proto::Intro& peer = *out.peer;

  auto reject = [&](const base::Error& err) {
    if (err.Is(kErrBadCode)) {
      // Every wrong code costs the dialler a second, whatever the reason.
      base::SleepCtx(stop, timing.bad_code_delay);
    }
    // Only rejections have a word; any other failure closes without one.
    std::string_view word;
    for (const base::ErrorId* id :
         {&kErrBadCode, &kErrNeedCode, &kErrVersion, &kErrDenied, &kErrNoAnswer, &kErrInvited, &kErrBusy, &kErrFull}) {
      if (err.Is(*id)) word = WordOf(*id);
    }
    if (!word.empty()) SendBye(conn, word);
    return fail(err);
  };

  const std::string& mode = peer.auth;
  if (peer.proto != proto::Version) return reject(ErrorOf(kErrVersion));
  // A code or request hello of the earlier handshake: its dialler is told to
  // update, and no wrong code is counted.
  if ((mode == kModeCode && peer.spake.empty()) || (mode == kModeRequest && peer.commit.empty())) {
    return reject(ErrorOf(kErrVersion));
  }
  if (keys.full && keys.full(peer.id)) return reject(ErrorOf(kErrFull));

  Verdict verdict;
  if (mode == kModeCode) {
    verdict = AcceptCode(conn, keys, peer);
  } else if (mode == kModePass) {
    verdict = CheckPass(conn, keys, peer);
  } else if (mode == kModeGroup) {
    verdict = CheckGroup(conn, keys, peer);
  } else if (mode == kModeInvite) {
    verdict = CheckInvite(conn, keys, peer);
  } else if (mode == kModeRequest) {
    verdict = AcceptRequest(conn, keys, peer);
  } else {
    verdict = ErrorOf(kErrNeedCode);
  }
  if (verdict) return reject(*verdict);

  ConnAccess::SetFrameGuard(conn, false);
  ConnAccess::SetStop(conn, {});
  conn.SetReadDeadline(std::nullopt);
  out.mode = mode;
  return out;
}

}  // namespace netx
