// Accepted connections: a browser or script is told from a peer by the first
// byte; an address that tried too many wrong codes is turned away; a peer
// goes through the secured handshake and then runs its link on the same task.
// Also the wrong-code bookkeeping.
#include <chrono>

#include "app/link/link_messages.h"
#include "app/pairing/pairing.h"
#include "app/settings/texts.h"
#include "base/format.h"
#include "base/scope_guard.h"
#include "i18n/i18n.h"
#include "i18n/numbers.h"
#include "netx/codes.h"
#include "netx/discovery.h"
#include "netx/netx_errors.h"
#include "netx/server_handshake.h"
#include "netx/socket.h"
#include "term/term.h"

namespace app::pairing {

namespace {

// Most one-time copies remembered as linked in a run.
constexpr size_t kMaxOneTimeCopies = 256;
// Most addresses whose need-code notice is remembered.
constexpr size_t kMaxNeedCodeSaid = 256;

// Removes an admitted connection from the unfinished ones once, at the
// latest on return.
class Pending {
 public:
  Pending(std::mutex& mu, IncomingTable& table, uint64_t ticket) : mu_(mu), table_(&table), ticket_(ticket) {}
  ~Pending() { Release(); }
  Pending(const Pending&) = delete;
  Pending& operator=(const Pending&) = delete;
  void Release() {
    if (table_ == nullptr) return;
    std::lock_guard lock(mu_);
    table_->Remove(ticket_);
    table_ = nullptr;
  }

 private:
  std::mutex& mu_;
  IncomingTable* table_;
  uint64_t ticket_;
};

}  // namespace

void Pairing::AcceptLoop(std::stop_token stop, netx::Listener& listener) {
  for (;;) {
    auto sock = listener.Accept(stop, o_.NetTiming.keep_alive);
    if (!sock) {
      if (!stop.stop_requested()) term::Debugf("accept: %v", sock.error());
      if (stop.stop_requested() || sock.error().Is(netx::kErrCancelled)) return;
      // A transient failure (out of descriptors): do not spin.
      if (!settings::SleepCtx(stop, std::chrono::milliseconds(100))) return;
      continue;
    }
    std::stop_source conn_stop;
    const uint64_t ticket = admit(CanonicalIP(sock->RemoteAddr()), conn_stop);
    auto s = std::make_shared<netx::Socket>(std::move(*sock));
    if (!host_.Spawn("incoming", [this, s, ticket, conn_stop](std::stop_token st) {
          handleAdmitted(st, std::move(*s), ticket, conn_stop);
        })) {
      std::lock_guard lock(mu_);
      incoming_.Remove(ticket);
    }
  }
}

uint64_t Pairing::admit(const std::string& address, std::stop_source stop) {
  std::vector<std::stop_source> drop;
  uint64_t ticket = 0;
  {
    std::lock_guard lock(mu_);
    ticket = incoming_.Add(address, std::move(stop), drop);
  }
  if (!drop.empty()) term::Debugf("accept: %d unfinished connection(s) dropped for one from %s", drop.size(), address);
  // Outside the pairing lock: stopping wakes the dropped connection's waits.
  for (auto& d : drop) d.request_stop();
  return ticket;
}

size_t Pairing::Unfinished() {
  std::lock_guard lock(mu_);
  return incoming_.Size();
}

bool Pairing::CodeLocked() { return CodeLockedUntil().has_value(); }

std::optional<base::TimePoint> Pairing::CodeLockedUntil() {
  const base::TimePoint now = clock().Now();
  std::lock_guard lock(mu_);
  return fails_.LockedUntil(now);
}

void Pairing::HandleIncoming(std::stop_token ctx, netx::Socket sock) {
  std::stop_source conn_stop;
  const uint64_t ticket = admit(CanonicalIP(sock.RemoteAddr()), conn_stop);
  handleAdmitted(std::move(ctx), std::move(sock), ticket, std::move(conn_stop));
}

void Pairing::handleAdmitted(std::stop_token ctx, netx::Socket sock, uint64_t ticket, std::stop_source conn_stop) {
  Pending counted(mu_, incoming_, ticket);
  // Until the handshake is done the connection's waits end when the run
  // stops or when a newer connection displaces it.
  std::stop_callback follow_run(ctx, [conn_stop]() mutable { conn_stop.request_stop(); });
  const std::stop_token hs = conn_stop.get_token();
  // A browser or a script is told from a peer by the first byte; it stays
  // among the unfinished connections of its address while it is served, so
  // the same cap holds for both. A connection dropped for a newcomer before
  // its task ran is still sniffed and served from what has already arrived
  // (the server waits for nothing more once it is told to stop): a browser
  // sends its whole request at once, and it gets its answer rather than a
  // reset. A dropped peer gets no handshake, which would have to wait for
  // the peer and costs the node its key work.
  auto tls = Sniff(sock, o_.Timing.sniff, hs);
  if (!tls) return;
  // Notices about this connection count from when it came, not from when
  // its handshake gave up.
  const base::TimePoint came = clock().Now();
  if (!*tls) {
    web_.Serve(hs, std::move(sock), webport::WebPort::kPeer);
    return;
  }
  if (hs.stop_requested()) return;
  // An address with too many wrong codes is closed without a word.
  const std::string address = CanonicalIP(sock.RemoteAddr());
  if (Blocked(address)) return;

  // The handshake with this node's credentials.
  netx::Keys k = settings_.Keys();
  // Computers linked in a group this computer left for another one's still
  // come in with that group's proof.
  k.group_key_for = [this](const std::string& group) { return settings_.KeptGroupKey(group); };
  k.can_try = [this, address] { return !Blocked(address); };
  k.code_locked = [this] { return CodeLocked(); };
  k.judge_code = [this, address](const std::string& name, bool scan, const std::string& made_for,
                                 const std::function<bool()>& matches) {
    CodeTry t = TryCode(address, name.empty() ? address : name, scan ? CodeAttempt::kScan : CodeAttempt::kDirect,
                        made_for, [&](const std::string&) { return matches(); });
    return netx::CodeJudgement{t.verdict, std::move(t.then)};
  };
  k.approve = [this, ticket](const netx::Request& r) { return Approve(r, ticket); };
  // A request allowed here that brings no link (the requester gave up at
  // that moment, the handshake failed) holds the console's questions back
  // no longer than this connection runs.
  base::ScopeExit allowed([this, ticket] { endLinkHolds("", "in:" + std::to_string(ticket)); });
  k.passes = [this](const std::string& ip) { return web_.Passes().For(CanonicalIP(ip)); };
  k.use_pass = [this](const std::string& pass) { web_.Passes().Use(pass); };
  if (o_.GUI) k.invite = [this](const netx::Request& r) { return Invited(r); };
  netx::Accepted acc = netx::ServerHandshake(std::move(sock), tls_, k, o_.NetTiming, hs);

  if (!acc.ok()) {
    HandshakeFailed(address, acc.peer, *acc.error, came);
    return;
  }
  const proto::Intro peer = *acc.peer;
  std::shared_ptr<netx::Conn> conn(std::move(acc.conn));
  // This node dialled itself.
  if (peer.id == id_) {
    conn->Close();
    return;
  }
  // A paused peer's automatic dials are turned away; a dial its user
  // started, or a pairing, resumes it.
  if (settings_.Paused(peer.id)) {
    if (acc.mode == "group" && !peer.manual) {
      const proto::Msg bye = link::ByeMsg(link::kByePause);
      (void)conn->WriteMsgs(std::span<const proto::Msg>(&bye, 1));
      conn->Close();
      return;
    }
    settings_.SetPaused(peer.id, false);
  }
  // The installed copy of a one-time copy linked here comes with the same id
  // and the group's proof: it takes over the link of the copy it replaces.
  const bool handover = acc.mode == "group" && handingOver(peer);
  // A computer that comes with the group's proof but was never linked here
  // typed another computer's code: that joined it to the whole group, and
  // this computer's user is told where it came from.
  bool newcomer = false;
  if (acc.mode == "group" && !handover && !settings_.JoinedGroup()) {
    settings_.Config()->Read([&](const config::Config& c) { newcomer = !c.peers.contains(peer.id); });
  }
  settings_.MigrateName(peer.id, peer.name);
  auto [place, changed] = settings_.ReconcileSide(peer.name, peer.id, peer.peer_side, peer.side_time);
  (void)changed;
  // A group link stays in the group the peer proved; a pairing hands over
  // the current group.
  const bool in_group = acc.mode == "group";
  proto::Intro welcome = host_.Intro(peer.name);
  if (in_group) welcome.group = peer.group;
  if (auto sent = conn->SendWelcome(std::move(welcome), acc.mode, settings_.Keys()); !sent) {
    term::Debugf("welcome to %s: %v", address, sent.error());
    conn->Close();
    return;
  }
  // A one-time run of the peer is not saved.
  if (!peer.one_time) {
    settings_.RememberPeer(peer.id, peer.name,
                           settings::WithPort(address, peer.port > 0 ? peer.port : settings_.Port()),
                           in_group ? peer.group : "");
  }
  counted.Release();
  // A computer linked here already is no newcomer: a one-time copy (never
  // saved) that typed this computer's code may dial again with the group's
  // proof while its first link is still being entered on both sides.
  if (newcomer && !peer.id.empty()) {
    if (links_.Find(peer.id)) {
      newcomer = false;
    } else {
      std::lock_guard lock(mu_);
      newcomer = !one_time_ids_.contains(peer.id);
    }
  }
  if (newcomer) {
    term::Printf("💡 '%s'이(가) 같은 그룹의 다른 컴퓨터에 연결 코드를 입력해 그룹 전체와 연결되었습니다.",
                 base::PeerText(peer.name));
  }
  host_.RunLink(ctx, std::move(conn), peer, place);
}

void Pairing::HandshakeFailed(const std::string& address, const std::optional<proto::Intro>& peer,
                              const base::Error& err, base::TimePoint came) {
  if (peer) noteHello(address, *peer);
  const std::string name = base::PeerText(peer && !peer->name.empty() ? peer->name : address);
  if (err.Is(netx::kErrBadCode) || err.Is(netx::kErrInvited) || err.Is(netx::kErrBusy)) return;
  if (err.Is(netx::kErrNeedCode)) {
    if (!needCodeNoticeDue(address, peer, came)) return;
    if (!settings_.OneTime()) {
      term::Printf("💡 '%s'에서 연결하려면 이 PC의 연결 코드가 필요합니다.", name);
    } else if (o_.GUI) {
      // A one-time copy has no code to show: its user can only type the
      // other computer's code, or ask for approval.
      term::Printf(
          "💡 '%s'이(가) 이 PC에 연결하려고 합니다. 한 번만 실행하는 동안에는 이 PC의 연결 코드가 없으니, 이 창에서 "
          "'%s'을(를) 골라 그 화면에 보이는 연결 코드를 입력하거나 승인을 요청하세요.",
          name, name);
    } else {
      term::Printf(
          "💡 '%s'이(가) 이 PC에 연결하려고 합니다. 한 번만 실행하는 동안에는 이 PC의 연결 코드가 없으니, '연결 %s'를 "
          "입력하고 '%s' 화면에 보이는 연결 코드를 입력하세요.",
          name, address, name);
    }
    return;
  }
  if (err.Is(netx::kErrVersion)) {
    if (!noticeDue("v:" + address, came)) return;
    const std::string version =
        peer && !peer->version.empty() ? base::PeerText(peer->version) : std::string(i18n::T("이전 버전"));
    term::Printf("⚠ '%s'의 버전(%s)이 달라 연결할 수 없습니다.", name, version);
    if (o_.GUI) return;
    const auto [terminal, powershell] = host_.JoinCommandsAt(netx::PrimaryIPv4());
    const std::string os = peer ? peer->os : "";
    if (os == "darwin" && !terminal.empty()) {
      term::Printf("   → '%s'의 터미널에서 '%s'를 다시 입력하면 새 버전을 받아 연결합니다.", name, terminal);
    } else if (os == "windows" && !powershell.empty()) {
      term::Printf("   → '%s'의 PowerShell에서 '%s'를 다시 입력하면 새 버전을 받아 연결합니다.", name, powershell);
    } else {
      term::Printf("   → '%s'에서 연결 명령어를 다시 입력해 새 버전을 받으세요.", name);
    }
    return;
  }
  term::Debugf("handshake from %s failed: %v", address, base::StripControl(err.Text()));
}

bool Pairing::Linked(const proto::Intro& peer) {
  // The console's question for the code of that computer no longer stands.
  // The link table has a lock of its own: it is asked before the pairing lock.
  if (const link::LinkRef l = peer.id.empty() ? nullptr : links_.Find(peer.id)) {
    dropCodeQuestion(CanonicalIP(l->Peer().IP()));
  }
  // A request of that computer allowed on the console, or its code typed
  // there, has brought its link: the caller holds the console's questions
  // until the link is announced.
  endLinkHolds(peer.id, "");
  std::lock_guard lock(mu_);
  closeInvitedLocked("", peer.id);
  if (peer.id.empty()) return false;
  // The hand-over is the same whichever side dialled: the installed copy
  // dials, and this computer dials it once discovery reports it.
  if (!peer.one_time) return one_time_ids_.erase(peer.id) > 0;
  if (one_time_ids_.size() >= kMaxOneTimeCopies && !one_time_ids_.contains(peer.id)) one_time_ids_.clear();
  one_time_ids_[peer.id] = true;
  return false;
}

void Pairing::noteHello(const std::string& address, const proto::Intro& peer) {
  const std::string host = CanonicalIP(address);
  std::lock_guard lock(mu_);
  if (!peer.one_time) {
    one_time_at_.erase(host);
    return;
  }
  if (one_time_at_.size() >= kMaxOneTimeCopies && !one_time_at_.contains(host)) one_time_at_.clear();
  one_time_at_[host] = OneTimeHello{peer.id, peer.started, peer.name};
}

bool Pairing::sayOneTimeAt(const std::string& host, const std::string& label) {
  std::optional<OneTimeHello> hello;
  {
    std::lock_guard lock(mu_);
    if (auto it = one_time_at_.find(CanonicalIP(host)); it != one_time_at_.end()) hello = it->second;
  }
  if (!hello) return false;
  // The installed copy that took over, or any other run since, is another
  // computer as far as codes go. Discovery has a lock of its own: asked
  // with the pairing lock released.
  for (const netx::Found& f : dial_.Seen().Present()) {
    if (CanonicalIP(netx::HostOf(f.addr)) != CanonicalIP(host)) continue;
    if (f.id != hello->id || f.started != hello->started) return false;
  }
  // Named as it introduced itself when nothing else names it.
  const std::string name = label == host && !hello->name.empty() ? base::PeerText(hello->name) : label;
  const std::string code = settings_.TypedCode();
  if (code.empty()) {
    // Neither has a code: only a request, sent from there, pairs them.
    term::Printf(
        "💡 '%s'은(는) 설치하지 않고 한 번만 실행 중이라 연결 코드가 없습니다. 이 PC도 마찬가지이니, '%s'에서 연결 "
        "요청을 보내면 여기서 허용할 수 있습니다.",
        name, name);
    return true;
  }
  constexpr std::string_view kNoCode = i18n::Key(
      "💡 '%s'은(는) 설치하지 않고 한 번만 실행 중이라 연결 코드가 없습니다. '%s'에서 이 PC를 골라 이 PC의 연결 코드 "
      "%s를 입력하거나, 그곳에서 연결 요청을 보내면 여기서 허용할 수 있습니다.");
  // The code is shown to the user, not written to the log.
  term::PrintMasked(i18n::Tf(kNoCode, name, name, code), i18n::Tf(kNoCode, name, name, "****"));
  return true;
}

bool Pairing::handingOver(const proto::Intro& peer) {
  if (peer.one_time || peer.id.empty()) return false;
  std::lock_guard lock(mu_);
  return one_time_ids_.contains(peer.id);
}

bool Pairing::needCodeNoticeDue(const std::string& address, const std::optional<proto::Intro>& peer,
                                base::TimePoint now) {
  std::lock_guard lock(mu_);
  const NeedCodeSaid said{peer ? peer->id : "", peer ? peer->started : 0, code_gen_};
  const auto it = need_code_said_.find(address);
  // Said once for each run of that computer and each code of this one.
  if (it != need_code_said_.end() && it->second.id == said.id && it->second.started == said.started &&
      it->second.code_gen == said.code_gen) {
    return false;
  }
  // Hellos under ever new runs from one address still say it at most once
  // a minute.
  if (!notice_at_.Due(address, now)) return false;
  if (need_code_said_.size() >= kMaxNeedCodeSaid && it == need_code_said_.end()) need_code_said_.clear();
  need_code_said_[address] = said;
  return true;
}

bool Pairing::noticeDue(const std::string& key, base::TimePoint now) {
  std::lock_guard lock(mu_);
  return notice_at_.Due(key, now);
}

bool Pairing::Blocked(const std::string& address) {
  const base::TimePoint now = clock().Now();
  std::lock_guard lock(mu_);
  return fails_.Blocked(CanonicalIP(address), now);
}

void Pairing::RecordFail(const std::string& address, const std::string& name, bool scan) {
  const base::TimePoint now = clock().Now();
  std::function<void()> then;
  {
    std::lock_guard lock(mu_);
    const CodeAttempt kind = scan ? CodeAttempt::kScan : CodeAttempt::kDirect;
    then = countFailLocked(address, name, kind, now, fails_.Record(CanonicalIP(address), now, kind));
  }
  then();
}

Pairing::CodeTry Pairing::TryCode(const std::string& address, const std::string& name, CodeAttempt kind,
                                  const std::optional<std::string>& made_for,
                                  const std::function<bool(const std::string& own)>& matches) {
  const std::string ip = CanonicalIP(address);
  // The code is read outside the pairing lock (the settings have a lock of
  // their own); a change between the read and the judgement shows in the
  // generation, and the attempt is then refused rather than compared with a
  // code that is no longer this computer's.
  uint64_t gen = 0;
  {
    std::lock_guard lock(mu_);
    gen = code_gen_;
  }
  const std::string own = netx::NormalizeCode(settings_.Code());
  const base::TimePoint now = clock().Now();
  CodeTry t;
  std::lock_guard lock(mu_);
  t.why = fails_.Admit(ip, kind, now);
  if (t.why == CodeAdmit::kBlocked) t.blocked_until = fails_.BlockedUntil(ip, now);
  if (t.why != CodeAdmit::kTry) return t;
  // Made for an earlier code, or the code changes under it: nothing is
  // learnt from it about the code of now, and so it is not counted either.
  if (gen != code_gen_ || renewing_ > 0 || (made_for && *made_for != own)) return t;
  if (matches(own)) {
    t.verdict = netx::CodeVerdict::kRight;
    return t;
  }
  t.verdict = netx::CodeVerdict::kWrong;
  const FailTable::Count c = fails_.Record(ip, now, kind);
  t.renewed = c.renew;
  if (kind == CodeAttempt::kDirect) t.blocked_until = fails_.BlockedUntil(ip, now);
  t.then = countFailLocked(ip, name, kind, now, c);
  return t;
}

std::function<void()> Pairing::countFailLocked(const std::string& address, const std::string& name, CodeAttempt kind,
                                               base::TimePoint now, const FailTable::Count& c) {
  // A refused code is news: the need-code notice of that address may come again.
  need_code_said_.erase(CanonicalIP(address));
  if (c.renew) {
    ++renewing_;
    ++code_gen_;
  }
  // How long the address is blocked, from the table's own times: its rule is
  // a sliding window, so a block often ends well within a minute, and the
  // side that typed the codes is told the same time.
  std::optional<base::TimePoint> blocked;
  if (kind == CodeAttempt::kDirect && c.address >= kMaxFailsPerIP)
    blocked = fails_.BlockedUntil(CanonicalIP(address), now);
  const int64_t blocked_for =
      blocked ? std::max<int64_t>(1, std::chrono::ceil<std::chrono::seconds>(*blocked - now).count()) : 0;
  return [this, name, kind, c, blocked_for] {
    const std::string shown = base::PeerText(name);
    if (kind == CodeAttempt::kScan) {
      term::Debugf("'%s'이(가) 코드로 연결할 PC를 찾는 중 (이 PC의 코드가 아님)", shown);
      return;
    }
    term::Printf("⚠ '%s'에서 올바르지 않은 연결 코드를 입력했습니다.", shown);
    if (blocked_for > 0) term::Printf("   '%s'의 연결을 %s 동안 차단합니다.", shown, i18n::Seconds(blocked_for));
    if (c.locked) {
      // Said once per closure, with what the user can do about it.
      term::Printf(
          "⚠ 여러 곳에서 올바르지 않은 연결 코드가 너무 많이 입력되어 지금 코드로는 %d분 동안 연결을 받지 않습니다. "
          "새 코드를 만들면 바로 연결할 수 있습니다(창: '새 코드 만들기', 콘솔: '코드 새로'). 연결 요청은 그대로 "
          "받습니다.",
          std::chrono::duration_cast<std::chrono::minutes>(kCodeLockFor).count());
    }
    if (!c.renew) return;
    const std::string code = settings_.NewCode();
    {
      std::lock_guard lock(mu_);
      --renewing_;
      ++code_gen_;
    }
    host_.UpdateTitle();
    // The code is what this computer shows its user to type elsewhere: the
    // console shows it, the log file gets the line without it.
    constexpr std::string_view kRotated =
        i18n::Key("⚠ 올바르지 않은 연결 코드가 여러 번 입력되어 연결 코드를 변경했습니다: %s");
    term::PrintMasked(i18n::Tf(kRotated, code), i18n::Tf(kRotated, "****"));
  };
}

webport::WebHost::CodeCheck PageCodeCheck(Pairing& pairing, const std::string& ip, const std::string& name,
                                          const std::function<bool(const std::string& own)>& matches) {
  Pairing::CodeTry t = pairing.TryCode(ip, name, CodeAttempt::kDirect, std::nullopt, matches);
  if (t.then) t.then();
  webport::WebHost::CodeCheck c;
  if (t.blocked_until) c.left = std::max(base::Duration::zero(), *t.blocked_until - pairing.Now());
  switch (t.verdict) {
    case netx::CodeVerdict::kRight:
      c.result = webport::WebHost::CodeCheck::kRight;
      break;
    case netx::CodeVerdict::kWrong:
      c.result = webport::WebHost::CodeCheck::kWrong;
      c.renewed = t.renewed;
      break;
    case netx::CodeVerdict::kRefused:
      if (t.why == CodeAdmit::kBlocked) {
        c.result = webport::WebHost::CodeCheck::kBlocked;
      } else if (t.why == CodeAdmit::kClosed) {
        c.result = webport::WebHost::CodeCheck::kClosed;
        if (auto until = pairing.CodeLockedUntil()) c.left = *until - pairing.Now();
      } else {
        // The code changed under the attempt: it is answered as wrong.
        c.result = webport::WebHost::CodeCheck::kWrong;
      }
      break;
  }
  return c;
}

}  // namespace app::pairing
