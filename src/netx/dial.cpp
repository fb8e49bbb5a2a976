#include "netx/dial.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include "base/try.h"
#include "netx/codes.h"
#include "netx/conn_internal.h"
#include "netx/fixed_text.h"
#include "netx/netx_errors.h"
#include "netx/proof.h"
#include "netx/spake2.h"
#include "netx/steps.h"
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

  const bool code = auth.mode == kModeCode;
  const bool request = auth.mode == kModeRequest;
  intro.app = std::string(proto::kAppWord);
  intro.proto = proto::Version;
  intro.auth = auth.mode;
  intro.scan = auth.scan && code;
  if (auth.mode == kModeGroup) intro.group = auth.group;
  intro.group_key.clear();
  intro.spake.clear();
  intro.commit.clear();

  // Mode "code" sends no proof: any proof keyed by the code would let the
  // other end, whoever it is, find the code by trying all of them. Its
  // SPAKE2 share tells nothing about the code.
  std::optional<Spake2> spake;
  std::string key;
  if (code) {
    auto party = Spake2::Start(Spake2::Role::kA, kSpakeClientId, kSpakeServerId, CodeScalar(auth.code));
    if (!party) return fail(party.error());
    spake.emplace(std::move(*party));
    intro.proof.clear();
    intro.spake = Hex(spake->Share());
  } else {
    key = ModeKey(auth.mode, auth.code, auth.group_key);
    intro.proof = MakeProof(key, Role::kClient, conn->ExportedKey());
  }
  // Mode "request": commit to a nonce now and reveal it only after the
  // accepting side's nonce has arrived, so that neither end can choose the
  // check number.
  Nonce client_nonce{};
  if (request) {
    conn->SetReadDeadline(now() + timing.request);
    client_nonce = NewNonce();
    intro.commit = Hex(NonceCommit(client_nonce));
  }

  auto send = [&](const proto::Msg& m) { return conn->WriteMsgs(std::span<const proto::Msg>(&m, 1)); };
  // This side has sent the last word of its handshake: the accepting side
  // may have entered the link by now.
  bool said_all = false;
  auto read = [&]() -> base::Result<proto::Msg> {
    auto m = conn->Read();
    if (m || !m.error().Is(kErrCancelled)) return m;
    // A request the caller gives up while waiting tells the other side.
    if (request) {
      SendCancel(*conn);
    } else if (said_all && timing.answer_after_stop > base::Duration::zero()) {
      // Closed now, the link the accepting side may have entered would be
      // a lost link there, dialled again although this side is going: the
      // answer is awaited a while longer, for the caller to tell that link
      // why it ends.
      ConnAccess::SetStop(*conn, {});
      conn->SetReadDeadline(std::min(*deadline, now() + timing.answer_after_stop));
      return conn->Read();
    }
    return m;
  };

  proto::Msg hello;
  hello.type = proto::THello;
  hello.data = proto::Marshal(intro);
  if (auto sent = send(hello); !sent) return fail(sent.error());
  said_all = !code && !request;

  auto answer = read();
  if (!answer) return fail(answer.error());
  SpakeMac server_confirm{};
  if (code || request) {
    if (answer->type == proto::TBye) return fail(ErrorForWord(answer->data));
    std::optional<proto::Step> step = StepOf(*answer);
    if (!step) return fail(ErrorOf(kErrProtocol));
    proto::Step reply;
    if (code) {
      std::optional<SpakePoint> share = ParseSpakeHex(step->spake);
      if (!share) return fail(ErrorOf(kErrProtocol));
      std::optional<SpakeOutcome> keys = spake->Finish(*share, conn->ExportedKey());
      // K at infinity: the share was made to cancel this side's mask.
      if (!keys) return fail(ErrorOf(kErrServerProof));
      server_confirm = keys->cb;
      reply.confirm = Hex(keys->ca);
    } else {
      Nonce server_nonce{};
      if (!Unhex(step->nonce, server_nonce)) return fail(ErrorOf(kErrProtocol));
      if (auth.on_check) auth.on_check(CheckNumber(conn->ExportedKey(), client_nonce, server_nonce));
      reply.reveal = Hex(client_nonce);
    }
    if (auto sent = send(StepMsg(std::move(reply))); !sent) return fail(sent.error());
    said_all = code;
    answer = read();
    if (!answer) return fail(answer.error());
  }
  ConnAccess::SetStop(*conn, {});
  switch (answer->type) {
    case proto::TBye:
      return fail(ErrorForWord(answer->data));
    case proto::TWelcome:
      break;
    default:
      return fail(ErrorOf(kErrProtocol));
  }
  // An invitation is always answered with a refusal word.
  if (auth.mode == kModeInvite) return fail(ErrorOf(kErrProtocol));
  auto welcome = proto::ParseIntro(answer->data);
  if (!welcome || welcome->app != proto::kAppWord) return fail(ErrorOf(kErrProtocol));
  // Nothing from the accepting side is trusted before its proof checks.
  if (code) {
    SpakeMac got{};
    if (!Unhex(welcome->proof, got) || CRYPTO_memcmp(got.data(), server_confirm.data(), got.size()) != 0) {
      return fail(ErrorOf(kErrServerProof));
    }
  } else if (!CheckProof(key, Role::kServer, conn->ExportedKey(), welcome->proof)) {
    return fail(ErrorOf(kErrServerProof));
  }
  if (NeedsGroupKey(auth.mode) && welcome->group_key.empty()) return fail(ErrorOf(kErrProtocol));
  conn->SetReadDeadline(std::nullopt);
  return Dialed{std::move(conn), std::move(*welcome)};
}

}  // namespace netx
