// What the user does with other computers: connect by group, by code or by
// address, disconnect, rename this computer, make a new code. Operations that
// dial return at once; the dial runs on a task of its own and ends in a link
// or an error line.
#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

#include "app/link/link_messages.h"
#include "app/pairing/code_scan.h"
#include "app/pairing/pairing.h"
#include "app/settings/texts.h"
#include "base/format.h"
#include "base/utf8.h"
#include "i18n/i18n.h"
#include "netx/codes.h"
#include "netx/dial.h"
#include "netx/netx_errors.h"
#include "proto/msg.h"
#include "term/term.h"

namespace app::pairing {

base::Result<void> Pairing::ConnectPeer(std::stop_token ctx, const std::string& id) {
  auto [address, peer_name] = dial_.AddrOf(id);
  if (address.empty()) return base::Fail(i18n::Errf("그 컴퓨터를 찾을 수 없습니다. 켜져 있는지 확인하세요"));
  // A connection the user asks for resumes a paused peer.
  settings_.SetPaused(id, false);
  // A peer seen now: its version, and whether it knows a group of this
  // computer (its current one, or one kept for the peers saved with it).
  std::string group;
  if (auto f = dial_.Seen().Find(id)) {
    if (f->proto != proto::Version) {
      return base::Fail(
          i18n::Errf("'%s'의 KestrelPass(%s)는 버전이 달라 연결할 수 없습니다. 그 컴퓨터에 새 버전을 설치하세요",
                     base::PeerText(peer_name), base::PeerText(f->version)));
    }
    if (!settings_.KnowsGroup(f->group) && !settings_.Saved(id)) return SendRequest(ctx, id, address, peer_name);
    group = f->group;
  }
  // A group this computer belongs to, or a saved peer.
  host_.Spawn("connect", [this, ctx, id, address, peer_name, group](std::stop_token st) {
    std::stop_token run = ctx.stop_possible() ? ctx : st;
    proto::Intro in = host_.Intro(peer_name);
    in.manual = true;
    const std::string target = settings_.SettingsAddr(address);
    auto dialed = netx::Dial(run, target, settings_.GroupAuthFor(id, group), std::move(in), o_.NetTiming);
    if (!dialed) {
      if (dialed.error().Is(netx::kErrNeedCode) || dialed.error().Is(netx::kErrBadCode)) {
        // The peer has forgotten this group: ask its user instead.
        (void)SendRequest(run, id, address, peer_name);
      } else if (!run.stop_requested()) {
        term::Printf("✖ '%s'에 연결할 수 없습니다: %s", base::StripControl(peer_name),
                     settings::ShortErr(dialed.error()));
      }
      return;
    }
    host_.AfterDial(run, std::shared_ptr<netx::Conn>(std::move(dialed->conn)), dialed->peer, target);
  });
  return {};
}

base::Result<void> Pairing::ConnectWithCode(std::stop_token ctx, const std::string& code, const std::string& id) {
  if (!netx::IsCode(code)) return base::Fail(i18n::Errf("코드는 4자리 숫자입니다"));
  if (id.empty()) {
    // The computers linked now: a code of one of them is not asked for, and
    // the user hears that it is connected already rather than that no
    // computer has that code.
    std::string linked;
    for (const link::LinkRef& l : links_.All()) {
      if (!l->IsDone()) linked += (linked.empty() ? "" : ", ") + l->Shown();
    }
    return scanWithCode(ctx, code, linked);
  }
  if (const link::LinkRef l = links_.Find(id); l && !l->IsDone()) {
    term::Printf("✔ '%s'와(과) 이미 연결되어 있습니다.", l->Shown());
    return {};
  }
  auto [address, peer_name] = dial_.AddrOf(id);
  if (address.empty()) return base::Fail(i18n::Errf("그 컴퓨터를 찾을 수 없습니다"));
  const std::string target = settings_.SettingsAddr(address);
  const std::string host = netx::HostOf(target);
  const std::string shown = base::PeerText(peer_name);
  // A computer that refuses codes from here (after wrong codes typed here)
  // would answer this one "bad-code" unchecked or close the connection
  // without a word: it is not dialled. The user hears for how long, and is
  // asked for its code once it takes codes again.
  if (auto until = refusedUntil(host)) {
    const std::string text = RefusedText(shown, *until, clock().Now());
    term::Printf("%s", text);
    refusedInWindow(ctx, target, shown, text);
    return {};
  }
  const uint64_t ticket = codeTyped(host);
  const bool started =
      host_.Spawn("code dial", [this, ctx, code, id, peer_name, target, host, shown, ticket](std::stop_token st) {
        std::stop_token run = ctx.stop_possible() ? ctx : st;
        netx::Auth auth;
        auth.mode = "code";
        auth.code = code;
        auto dialed = netx::Dial(run, target, auth, host_.Intro(peer_name), o_.NetTiming);
        if (!dialed) {
          term::Debugf("code dial %s: %v", target, base::StripControl(dialed.error().Text()));
          if (run.stop_requested()) return;
          // What came of it is said in one line, and the computer's code is
          // asked for again in the window, as the console asks.
          tellAnswer(run, CodeRoad::kForOne, target, peer_name, shown,
                     answerOf(CodeRoad::kForOne, target, shown, ticket, dialed.error()));
          return;
        }
        codeLinked(host, ticket);
        settings_.SetPaused(id, false);
        settings_.AdoptGroup(dialed->peer);
        host_.AfterDial(run, std::shared_ptr<netx::Conn>(std::move(dialed->conn)), dialed->peer, target);
      });
  if (!started) return base::Fail(i18n::Errf("요청을 처리하지 못했습니다"));
  return {};
}

base::Result<void> Pairing::scanWithCode(std::stop_token ctx, const std::string& code, const std::string& linked) {
  // Every computer seen now that is not linked and speaks this protocol,
  // those seen longest first.
  std::vector<netx::Found> seen;
  for (netx::Found& f : dial_.Seen().PresentOldestFirst()) {
    if (!links_.Has(f.id) && f.proto == proto::Version) seen.push_back(std::move(f));
  }
  CodeScan::Parts parts;
  parts.refused = [this](const ScanTarget& t) -> std::optional<base::TimePoint> {
    const std::string host = netx::HostOf(settings_.SettingsAddr(t.addr));
    if (auto until = refusedUntil(host)) return until;
    return refusedUntil(host, CodeAttempt::kScan);
  };
  netx::Timing timing = o_.NetTiming;
  timing.connect = std::min(timing.connect, o_.Timing.scan_connect);
  timing.handshake = std::min(timing.handshake, o_.Timing.scan_handshake);
  parts.dial = [this, code, timing](std::stop_token stop, const ScanTarget& t) {
    netx::Auth auth;
    auth.mode = "code";
    auth.code = code;
    auth.scan = true;
    const std::string target = settings_.SettingsAddr(t.addr);
    auto dialed = netx::Dial(stop, target, auth, host_.Intro(t.name), timing);
    if (!dialed) term::Debugf("code dial %s: %v", target, base::StripControl(dialed.error().Text()));
    return dialed;
  };
  parts.missed = [this](const ScanTarget& t) { scanMissed(netx::HostOf(settings_.SettingsAddr(t.addr))); };
  parts.took = [this](std::stop_token run, const ScanTarget& t, netx::Dialed dialed) {
    const std::string target = settings_.SettingsAddr(t.addr);
    codeLinked(netx::HostOf(target), 0);
    settings_.SetPaused(t.id, false);
    settings_.AdoptGroup(dialed.peer);
    host_.AfterDial(run, std::shared_ptr<netx::Conn>(std::move(dialed.conn)), dialed.peer, target);
  };
  parts.spawn = [this](std::string name, std::function<void(std::stop_token)> fn) {
    return host_.Spawn(std::move(name), std::move(fn));
  };
  parts.clock = o_.Clock;
  return CodeScan::Start(ctx, code, PlanScan(seen), linked, std::move(parts));
}

void Pairing::ConnectAddr(std::stop_token ctx, const std::string& address) {
  host_.Spawn("join",
              [this, ctx, address](std::stop_token st) { dial_.Join(ctx.stop_possible() ? ctx : st, address); });
}

void Pairing::Disconnect(const std::string& id) {
  // Not redialled, and its later automatic dials are answered "pause".
  settings_.SetPaused(id, true);
  link::LinkRef l = links_.Find(id);
  if (!l) return;
  l->MarkPaused();
  links_.CloseWithFarewell(l, link::kByePause, o_.Timing.pause_close);
}

base::Result<void> Pairing::SetName(const std::string& name_in) {
  const std::string name = std::string(base::utf8::TrimSpace(name_in));
  if (name.empty() || base::CodePoints(name) > kMaxName) return base::Fail(i18n::Errf("이름은 1~40자로 입력하세요"));
  if (name == settings_.Name()) return {};
  settings::ReportSave(settings_.Config()->Update([&](config::Config& c) { c.name = name; }));
  term::Printf("이 컴퓨터의 이름이 '%s'(으)로 변경되었습니다.", base::StripControl(name));
  // Every peer learns the new name from a new link. The old one is handed
  // over with the farewell of a link replaced by a newer one, which every
  // build ends silently, without a loss line or a redial of its own; the
  // new link follows at once.
  for (const link::LinkRef& l : links_.All()) {
    l->MarkReplaced();
    links_.CloseWithFarewell(l, link::kByeReplaced, o_.Timing.pause_close);
    host_.Spawn("redial", [this, id = l->ID(), peer = l->Peer().Name(), addr = l->Peer().Listen()](std::stop_token st) {
      dial_.Redial(st, id, peer, addr, true);
    });
  }
  return {};
}

std::string Pairing::NewCode(const std::string& used_by) {
  const std::string code = settings_.NewCode();
  {
    // The new code starts with its own share of guesses, and a closure of
    // the old one does not carry over to it.
    std::lock_guard lock(mu_);
    fails_.ResetTotal();
    ++code_gen_;
  }
  host_.UpdateTitle();
  if (used_by.empty()) {
    term::PrintMasked(i18n::Tf("새 연결 코드: %s", code), i18n::Tf("새 연결 코드: %s", "****"));
  } else {
    // The user did not ask for this one: the line says why it came.
    constexpr std::string_view kUsed = i18n::Key(
        "%s에서 연결 코드를 맞게 입력했습니다. 웹 브라우저로 보낸 코드는 네트워크에 그대로 보이므로 다시 쓰지 않고 새 "
        "연결 코드를 만들었습니다: %s");
    term::PrintMasked(i18n::Tf(kUsed, base::PeerText(used_by), code), i18n::Tf(kUsed, base::PeerText(used_by), "****"));
  }
  return code;
}

}  // namespace app::pairing
