// What the user does with other computers: connect by group, by code or by
// address, disconnect, rename this computer, make a new code. Operations that
// dial return at once; the dial runs on a task of its own and ends in a link
// or an error line.
#include <algorithm>
#include <set>

#include "app/link/link_messages.h"
#include "app/pairing/pairing.h"
#include "app/settings/texts.h"
#include "base/format.h"
#include "base/utf8.h"
#include "i18n/i18n.h"
#include "i18n/numbers.h"
#include "netx/codes.h"
#include "netx/dial.h"
#include "netx/netx_errors.h"
#include "proto/msg.h"
#include "term/term.h"

namespace app::pairing {

namespace {

// Code dials a scan runs at once. A computer without the code answers after
// about a second (the "bad-code" pause), so ten computers have all answered
// within a round or two; a dial that hangs holds one of these, not the scan.
constexpr size_t kScanDials = 16;
// A scan's dial gives up sooner than others: a computer on the network
// answers a code within a second or two, and a reply that points at an
// address where nothing answers must not hold a slot for long.
constexpr base::Duration kScanConnect = std::chrono::seconds(3);
constexpr base::Duration kScanHandshake = std::chrono::seconds(6);

// Said when no computer took a code and some refuse codes from here.
constexpr std::string_view kRefusesCodes = i18n::Key(
    "✖ 코드 %s을(를) 받은 컴퓨터가 없습니다. '%s'은(는) 이 PC에서 잘못된 코드가 여러 번 입력되어 "
    "%s 동안 코드를 받지 않습니다. 그 컴퓨터의 코드라면 그 뒤에 다시 입력하세요.");

// Said when no computer that is not linked yet took a code: the code may be
// one of a linked computer, whose code is never asked for.
constexpr std::string_view kLinkedOnly = i18n::Key(
    "✖ 아직 연결되지 않은 컴퓨터 중에는 코드 %s을(를) 가진 컴퓨터가 없습니다. 이미 연결된 컴퓨터(%s)의 코드라면 그 "
    "컴퓨터는 이미 연결되어 있습니다.");

// Whole seconds from now until `until`, at least 1, as a text.
std::string secondsUntil(base::Clock& clock, base::TimePoint until) {
  const auto left = std::chrono::ceil<std::chrono::seconds>(until - clock.Now()).count();
  return i18n::Seconds(std::max<int64_t>(1, left));
}

template <class Targets>
std::string refusersOf(const Targets& targets) {
  std::string out;
  for (const auto& t : targets) out += (out.empty() ? "" : ", ") + base::PeerText(t.name);
  return out;
}

}  // namespace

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
  struct Target {
    std::string id, addr, name;
  };
  if (!netx::IsCode(code)) return base::Fail(i18n::Errf("코드는 4자리 숫자입니다"));
  std::vector<Target> targets;
  // The computers linked now: a code of one of them is not asked for, and
  // the user hears that it is connected already rather than that no
  // computer has that code.
  std::string linked;
  for (const link::LinkRef& l : links_.All()) {
    if (!l->IsDone()) linked += (linked.empty() ? "" : ", ") + l->Shown();
  }
  if (!id.empty()) {
    // One computer.
    if (const link::LinkRef l = links_.Find(id); l && !l->IsDone()) {
      term::Printf("✔ '%s'와(과) 이미 연결되어 있습니다.", l->Shown());
      return {};
    }
    auto [address, peer_name] = dial_.AddrOf(id);
    if (address.empty()) return base::Fail(i18n::Errf("그 컴퓨터를 찾을 수 없습니다"));
    targets.push_back({id, address, peer_name});
  } else {
    // Every computer seen now that is not linked and speaks this protocol.
    for (const netx::Found& f : dial_.Seen().Present()) {
      if (links_.Has(f.id) || f.proto != proto::Version) continue;
      targets.push_back({f.id, f.addr, f.name});
    }
    std::stable_sort(targets.begin(), targets.end(), [](const Target& a, const Target& b) { return a.name < b.name; });
    // Every computer tried gets one guess at the code, and discovery replies
    // are not authenticated: anyone may add seen computers under many ids.
    // So a scan tries one computer per host (the replies' addresses are
    // their senders'), and every such host, so that no reply can push a
    // real computer out of the scan.
    std::vector<Target> one_per_host;
    std::set<std::string> hosts;
    for (Target& t : targets) {
      if (hosts.insert(CanonicalIP(netx::HostOf(t.addr))).second) one_per_host.push_back(std::move(t));
    }
    targets = std::move(one_per_host);
  }
  if (targets.empty()) {
    if (!linked.empty()) return base::Fail(i18n::Errf(kLinkedOnly, code, linked));
    return base::Fail(
        i18n::Errf("네트워크에서 연결할 컴퓨터를 찾지 못했습니다. 그 컴퓨터에서 KestrelPass가 실행 중인지 확인하세요"));
  }
  const bool scan = id.empty();
  const CodeAttempt kind = scan ? CodeAttempt::kScan : CodeAttempt::kDirect;
  // A computer that refuses codes from here (after wrong codes typed here)
  // would answer this one "bad-code" unchecked or close the connection
  // without a word: it is not tried, and the user hears until when.
  auto refusal = [this, kind](const Target& t) -> std::optional<base::TimePoint> {
    const std::string host = netx::HostOf(settings_.SettingsAddr(t.addr));
    if (auto until = refusedUntil(host)) return until;
    if (kind == CodeAttempt::kScan) return refusedUntil(host, CodeAttempt::kScan);
    return std::nullopt;
  };
  if (!scan) {
    // A code for one computer that refuses codes from here for now: the
    // user hears for how long, and is asked for its code once it takes
    // codes again.
    if (auto until = refusal(targets.front())) {
      const Target& t = targets.front();
      const std::string shown = base::PeerText(t.name);
      const std::string text = refusedText(shown, *until);
      term::Printf("%s", text);
      askAgainInWindow(ctx, settings_.SettingsAddr(t.addr), shown, text, until);
      return {};
    }
  } else if (std::all_of(targets.begin(), targets.end(), [&](const Target& t) { return refusal(t).has_value(); })) {
    base::TimePoint until{};
    for (const Target& t : targets) until = std::max(until, refusal(t).value_or(until));
    // Said on the console too, as the scan's own outcome would be.
    const std::string seconds = secondsUntil(clock(), until);
    term::Printf(kRefusesCodes, code, refusersOf(targets), seconds);
    return base::Fail(i18n::Errf(kRefusesCodes, code, refusersOf(targets), seconds));
  }
  // The targets, kScanDials at a time, until one takes the code: the dials
  // left running then are given up.
  struct Scan {
    std::mutex mu;
    size_t next = 0;               // Guarded by mu.
    int running = 0;               // Guarded by mu. Workers not finished.
    bool won = false;              // Guarded by mu. A dial took the code.
    std::vector<Target> refusing;  // Guarded by mu.
    base::TimePoint until{};       // Guarded by mu. The latest end of their refusals.
    std::stop_source done;         // Fires once a dial took the code.
  };
  auto state = std::make_shared<Scan>();
  netx::Timing timing = o_.NetTiming;
  if (scan) {
    timing.connect = std::min(timing.connect, kScanConnect);
    timing.handshake = std::min(timing.handshake, kScanHandshake);
  }
  // A worker ended: the last one, when no dial took the code, says so.
  auto finished = [this, code, scan, linked, state](bool say) {
    {
      std::lock_guard lock(state->mu);
      if (--state->running != 0 || state->won) return;
    }
    if (!say) return;
    // Every worker has ended: nothing writes the refusals any more.
    if (!state->refusing.empty()) {
      // The code may well be one of theirs: the user is told when to try again.
      term::Printf(kRefusesCodes, code, refusersOf(state->refusing), secondsUntil(clock(), state->until));
    } else if (scan && !linked.empty()) {
      term::Printf(kLinkedOnly, code, linked);
    } else {
      term::Printf("✖ 코드 %s에 해당하는 컴퓨터가 없습니다.", code);
    }
  };
  auto worker = [this, ctx, code, scan, kind, targets, refusal, state, timing, finished](std::stop_token st) {
    std::stop_token run = ctx.stop_possible() ? ctx : st;
    // A dial ends with the run, or once another one took the code.
    std::stop_source stop;
    std::stop_callback follow_run(run, [&stop] { stop.request_stop(); });
    std::stop_callback follow_done(state->done.get_token(), [&stop] { stop.request_stop(); });
    for (;;) {
      size_t i = 0;
      {
        std::lock_guard lock(state->mu);
        if (state->won || state->next >= targets.size() || stop.stop_requested()) break;
        i = state->next++;
      }
      const Target& t = targets[i];
      if (auto r = refusal(t)) {
        std::lock_guard lock(state->mu);
        state->refusing.push_back(t);
        state->until = std::max(state->until, *r);
        continue;
      }
      netx::Auth auth;
      auth.mode = "code";
      auth.code = code;
      auth.scan = scan;
      const std::string target = settings_.SettingsAddr(t.addr);
      auto dialed = netx::Dial(stop.get_token(), target, auth, host_.Intro(t.name), timing);
      if (!dialed) {
        term::Debugf("code dial %s: %v", target, base::StripControl(dialed.error().Text()));
        const bool bad_code = dialed.error().Is(netx::kErrBadCode);
        if (!scan) {
          // A code typed for this one computer: what came of it is said in
          // one line, and the computer's code is asked for again, as the
          // console asks.
          // (The only dial of its own worker: nothing else is to be said.)
          if (run.stop_requested()) return;
          failedForOne(run, target, base::PeerText(t.name), dialed.error());
          return;
        }
        if (bad_code) (void)noteBadCode(netx::HostOf(target), kind);
        continue;
      }
      {
        // Two computers with the same code: the first link stands.
        std::lock_guard lock(state->mu);
        if (state->won) {
          dialed->conn->Close();
          break;
        }
        state->won = true;
      }
      state->done.request_stop();
      forgetWrongCodes(netx::HostOf(target));
      settings_.SetPaused(t.id, false);
      settings_.AdoptGroup(dialed->peer);
      finished(false);
      host_.AfterDial(run, std::shared_ptr<netx::Conn>(std::move(dialed->conn)), dialed->peer, target);
      return;
    }
    finished(!run.stop_requested());
  };
  const size_t workers = std::min(targets.size(), kScanDials);
  {
    std::lock_guard lock(state->mu);
    state->running = static_cast<int>(workers);
  }
  for (size_t w = 0; w < workers; ++w) {
    if (!host_.Spawn("code scan", worker)) finished(true);
  }
  return {};
}

void Pairing::failedForOne(std::stop_token ctx, const std::string& target, const std::string& shown,
                           const base::Error& err) {
  const std::string host = netx::HostOf(target);
  const bool bad_code = err.Is(netx::kErrBadCode);
  // It replaces its code after a number of wrong ones, and refuses codes
  // from here after a few within a minute; the user hears so when it
  // happens, in the one line that also says the code was wrong.
  const bool renewed = bad_code && noteWrongCode(host);
  const std::optional<base::TimePoint> until = bad_code ? noteBadCode(host) : refusalBehind(host, err);
  std::string line = badCodeText(shown, renewed, until);
  std::string message = line;
  if (line.empty() && bad_code) {
    line = i18n::Tf("✖ '%s'의 연결 코드가 아닙니다.", shown);
    message = i18n::T("코드가 맞지 않습니다. 다시 확인해 주세요");
  }
  if (line.empty()) {
    term::Printf("✖ '%s'에 연결할 수 없습니다: %s", shown, settings::ShortErr(err));
    return;
  }
  term::Printf("%s", line);
  askAgainInWindow(ctx, target, shown, message, until);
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
