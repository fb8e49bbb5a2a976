// The code question and prompt: asking this user for the code another
// computer shows, invitations (asking another computer to open its code
// prompt for this one, opening this computer's prompt for another), and the
// window's answer to the prompt.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "app/pairing/pairing.h"
#include "app/settings/texts.h"
#include "base/format.h"
#include "base/utf8.h"
#include "i18n/i18n.h"
#include "netx/codes.h"
#include "netx/dial.h"
#include "netx/netx_errors.h"
#include "netx/socket.h"
#include "proto/msg.h"
#include "term/term.h"

namespace app::pairing {

namespace {

// The first `n` code points of a text.
std::string firstCodePoints(std::string_view text, size_t n) {
  std::string out;
  for (size_t i = 0; i < n && !text.empty(); ++i) {
    const auto d = base::utf8::Decode(text);
    out.append(text.substr(0, d.size));
    text.remove_prefix(d.size);
  }
  return out;
}

// The same prompt, whatever message its last wrong code left.
bool samePrompt(const CodePrompt& a, const CodePrompt& b) {
  return a.Addr == b.Addr && a.Name == b.Name && a.Invited == b.Invited && a.IP == b.IP;
}

// The lines a code question takes: an empty line (skip), or one made of
// digits and the separators a shown code has (a code, or a mistyped one).
// Anything else ("help", "status", "code") stays a command: a console whose
// question nobody asked for must not count the user's commands as codes.
bool takesCodeAnswer(std::string_view line) {
  bool digit = false;
  for (char c : line) {
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c != ' ' && c != '-' && c != '\t' && c != '\r') {
      return false;
    }
  }
  return digit || base::utf8::TrimSpace(line).empty();
}

}  // namespace

uint64_t Pairing::codeTyped(const std::string& host) {
  std::lock_guard lock(mu_);
  return typed_.Typed(host);
}

void Pairing::codeLinked(const std::string& host, uint64_t ticket) {
  std::lock_guard lock(mu_);
  typed_.Linked(host, ticket);
}

void Pairing::scanMissed(const std::string& host) {
  const base::TimePoint now = clock().Now();
  std::lock_guard lock(mu_);
  (void)typed_.ScanMissed(host, now);
}

std::optional<base::TimePoint> Pairing::refusedUntil(const std::string& host, CodeAttempt kind) {
  const base::TimePoint now = clock().Now();
  std::lock_guard lock(mu_);
  return typed_.RefusedUntil(host, kind, now);
}

int64_t Pairing::CodesRefusedFor(const std::string& host) {
  const auto until = refusedUntil(host);
  if (!until) return 0;
  return std::max<int64_t>(1, std::chrono::ceil<std::chrono::seconds>(*until - clock().Now()).count());
}

Pairing::CodeAnswer Pairing::answerOf(CodeRoad road, const std::string& address, const std::string& shown,
                                      uint64_t ticket, const base::Error& err) {
  const std::string host = netx::HostOf(address);
  const base::TimePoint now = clock().Now();
  CodeAnswer a;
  {
    std::lock_guard lock(mu_);
    a.verdict = typed_.Failed(host, ticket, err, now);
    a.judged = ++judged_;
  }
  a.words = WordsFor(a.verdict, road, shown, address, err, now);
  return a;
}

void Pairing::tellAnswer(std::stop_token ctx, CodeRoad road, const std::string& address, const std::string& peer_name,
                         const std::string& shown, const CodeAnswer& a, const std::optional<CodePrompt>& typed_in) {
  const TypedCodes::Verdict& v = a.verdict;
  // The prompt shows the answer to the code typed last; an earlier code's
  // answer only when it says what holds for that computer now.
  if (road != CodeRoad::kQuestion && !a.words.message.empty() && (v.latest || v.News())) {
    showInWindow(address, shown, a.words.message, v.until.has_value(), a.judged, typed_in);
  }
  if (!a.words.line.empty()) term::Printf("%s", a.words.line);
  // The console's question comes back once the refusal has ended; in
  // window mode the prompt takes codes again.
  if (v.until && (road == CodeRoad::kQuestion || o_.GUI)) waitOutRefusal(ctx, address, peer_name, shown);
}

void Pairing::refusedInWindow(std::stop_token ctx, const std::string& address, const std::string& shown,
                              const std::string& text) {
  if (!o_.GUI) return;
  showInWindow(address, shown, text, true, 0, std::nullopt);
  waitOutRefusal(ctx, address, shown, shown);
}

void Pairing::showInWindow(const std::string& address, const std::string& name, const std::string& message,
                           bool refusal, uint64_t judged, const std::optional<CodePrompt>& typed_in) {
  if (!o_.GUI) return;
  const std::string host = netx::HostOf(address);
  std::lock_guard lock(mu_);
  if (judged == 0) judged = ++judged_;
  // Answers may be told in another order than they were judged: the newest
  // judged stands.
  if (judged < prompt_judged_) return;
  if (typed_in) {
    if (!prompt_ || !samePrompt(*prompt_, *typed_in)) return;  // that prompt has closed
  } else if (prompt_ && netx::HostOf(prompt_->Addr) != host) {
    return;  // the open prompt is another computer's
  }
  if (prompt_) {
    prompt_->Error = message;
    ++prompt_->Tries;
  } else {
    prompt_ = CodePrompt{address, name, message, false, "", "", 0, 1};
    asking_ = true;
    asked_[host] = true;
  }
  prompt_judged_ = judged;
  if (refusal) refusal_said_[host] = message;
}

void Pairing::waitOutRefusal(std::stop_token ctx, const std::string& address, const std::string& peer_name,
                             const std::string& shown) {
  const std::string host = netx::HostOf(address);
  {
    std::lock_guard lock(mu_);
    if (!refusal_waits_.insert(host).second) return;
  }
  auto wait = [this, ctx, host, address, peer_name, shown](std::stop_token st) {
    // The wait ends with the node's own tasks, however long the caller's
    // context lives.
    bool over = true;
    while (auto until = refusedUntil(host)) {
      if (!clock().SleepUntil(st, *until) || ctx.stop_requested()) {
        over = false;
        break;
      }
    }
    bool again = false;
    {
      std::lock_guard lock(mu_);
      refusal_waits_.erase(host);
      if (!over) return;
      if (o_.GUI) {
        if (auto said = refusal_said_.find(host); said != refusal_said_.end()) {
          // Unless the prompt says something newer by now.
          again = prompt_ && netx::HostOf(prompt_->Addr) == host && prompt_->Error == said->second;
          if (again) prompt_->Error.clear();
          refusal_said_.erase(said);
        }
      } else {
        asked_.erase(host);
      }
    }
    if (!o_.GUI) {
      AskCode(ctx.stop_possible() ? ctx : st, address, peer_name);
    } else if (again) {
      // The refusal said last stands in the window's status line until then.
      term::Printf("💡 '%s'이(가) 이 PC에서 보내는 코드를 다시 받습니다. 그 화면에 보이는 연결 코드를 입력하세요.",
                   shown);
    }
  };
  if (!host_.Spawn("code refusal", std::move(wait))) {
    std::lock_guard lock(mu_);
    refusal_waits_.erase(host);
  }
}

bool Pairing::askConsole(const std::string& question, std::function<void(std::string)> answer,
                         std::function<bool(std::string_view)> takes, std::string key) {
  if (!console_.Interactive()) return false;
  console_.Ask(question, std::move(answer), std::move(takes), std::move(key));
  return true;
}

bool Pairing::CodeAsked(const std::string& host) {
  {
    std::lock_guard lock(mu_);
    if (asked_.contains(host)) return true;
  }
  return refusedUntil(host).has_value();
}

bool Pairing::SayCodesRefused() {
  const base::TimePoint now = clock().Now();
  std::vector<std::pair<std::string, base::TimePoint>> running;
  {
    std::lock_guard lock(mu_);
    running = typed_.Refusals(now);
  }
  for (const auto& [host, until] : running) {
    term::Printf("%s", RefusedText(base::PeerText(dial_.Seen().NameAt(host)), until, now));
  }
  return !running.empty();
}

void Pairing::ForgetCodeAsked(const std::string& host) {
  {
    std::lock_guard lock(mu_);
    asked_.erase(host);
  }
  // A typed address is not dialled while that computer refuses codes from
  // here: the user hears why.
  if (auto until = refusedUntil(host))
    term::Printf("%s", RefusedText(base::PeerText(dial_.Seen().NameAt(host)), *until, clock().Now()));
}

void Pairing::AskCode(std::stop_token ctx, const std::string& address, const std::string& peer_name,
                      dial::CodeAsk who) {
  const std::string host = netx::HostOf(address);
  const std::string label = base::PeerText(peer_name.empty() ? dial_.Seen().NameAt(host) : peer_name);
  // Window mode: the page shows the prompt, and its answer dials.
  if (o_.GUI) {
    std::lock_guard lock(mu_);
    if (prompt_ || asking_) return;
    prompt_ = CodePrompt{address, label, "", false, "", "", 0};
    asking_ = true;
    asked_[host] = true;
    return;
  }
  if (!console_.Interactive()) {
    term::Printf("✖ '%s'의 연결 코드가 필요합니다.", label);
    return;
  }
  {
    std::lock_guard lock(mu_);
    if (who == dial::CodeAsk::kUnasked) {
      // A question nobody asked for waits until no other is open, and is
      // not asked again once skipped.
      if (asked_.contains(host) || !console_asks_.empty()) return;
    } else if (asked_.contains(host) && !console_asks_.contains(host)) {
      // Skipped, or refused for now: a typed join forgets that first.
      return;
    }
    asked_[host] = true;
    console_asks_[host] = true;
    asking_ = true;
  }
  // Ends the question: the host stays asked only when the user skipped it.
  auto finish = [this, host](bool keep_asked) {
    std::lock_guard lock(mu_);
    console_asks_.erase(host);
    asking_ = !console_asks_.empty();
    if (!keep_asked) asked_.erase(host);
  };
  // A question the user did not ask for says who wants the code, and that
  // the console still takes commands meanwhile.
  const std::string question =
      who == dial::CodeAsk::kByUser
          ? i18n::Tf("'%s' 화면에 보이는 4자리 연결 코드를 입력하세요 (건너뛰기: 그냥 Enter): ", label)
          : i18n::Tf(
                "같은 네트워크의 '%s'(%s)에 연결하려면 그 화면에 보이는 4자리 연결 코드를 입력하세요 "
                "(닫기: 그냥 Enter, 명령어는 그대로 쓸 수 있습니다): ",
                label, host);
  auto answer = [this, ctx, address, peer_name, label, host, who, finish](std::string answer) {
    if (netx::NormalizeCode(answer).empty()) {
      finish(true);
      term::Printf("'%s' 연결을 건너뛰었습니다. 나중에 연결하려면 '연결 %s'를 입력하세요.", label, host);
      return;
    }
    if (!netx::IsCode(answer)) {
      // Digits, but not four of them: asked again.
      finish(false);
      term::Printf("코드는 4자리 숫자입니다");
      AskCode(ctx, address, peer_name, who);
      return;
    }
    const uint64_t ticket = codeTyped(host);
    host_.Spawn("code dial", [this, ctx, address, peer_name, label, host, answer, finish, ticket](std::stop_token st) {
      std::stop_token run = ctx.stop_possible() ? ctx : st;
      netx::Auth auth;
      auth.mode = "code";
      auth.code = answer;
      const std::string target = settings_.SettingsAddr(address);
      auto dialed = netx::Dial(run, target, auth, host_.Intro(peer_name), o_.NetTiming);
      if (!dialed) {
        const CodeAnswer a = answerOf(CodeRoad::kQuestion, address, label, ticket, dialed.error());
        // While the other computer refuses codes from here (it closes every
        // connection from here without a word), the host stays asked, so
        // that no loop dials it meanwhile, and the question comes back once
        // codes are taken again.
        finish(a.verdict.until.has_value());
        tellAnswer(run, CodeRoad::kQuestion, address, peer_name, label, a);
        if (a.verdict.bad_code && !a.verdict.until) AskCode(run, address, peer_name);
        return;
      }
      codeLinked(host, ticket);
      settings_.AdoptGroup(dialed->peer);
      finish(false);
      host_.AfterDial(run, std::shared_ptr<netx::Conn>(std::move(dialed->conn)), dialed->peer, target);
    });
  };
  // The user's own question comes before any other, so that the next code
  // typed answers it (and not a question of another computer asked
  // earlier); it replaces an open question of the same computer.
  bool asked = false;
  if (who == dial::CodeAsk::kByUser && console_.Interactive()) {
    console_.AskNow("code:" + host, question, std::move(answer), takesCodeAnswer);
    asked = true;
  } else {
    asked = askConsole(question, std::move(answer), takesCodeAnswer, "code:" + host);
  }
  if (!asked) {
    finish(false);
    term::Printf("✖ '%s'의 연결 코드가 필요합니다.", label);
  }
}

base::Result<bool> Pairing::InvitePeer(std::stop_token ctx, const std::string& id, bool ask_again) {
  auto f = dial_.Seen().Find(id);
  if (!f) return base::Fail(i18n::Errf("그 컴퓨터를 찾을 수 없습니다. 켜져 있는지 확인하세요"));
  const std::string shown = base::PeerText(f->name);
  // A computer that refuses connections from here after wrong codes typed
  // here would close this one without a word: the user hears for how long,
  // and (when the user asked) is asked for its code again then.
  const std::string target = settings_.SettingsAddr(f->addr);
  const std::string host = netx::HostOf(target);
  auto refused = [&](base::TimePoint until) -> base::Result<bool> {
    const std::string text = RefusedText(shown, until, clock().Now());
    if (ask_again) refusedInWindow(ctx, target, shown, text);
    return base::Fail(base::Error(text));
  };
  if (auto until = refusedUntil(host)) return refused(*until);
  if (f->proto != proto::Version) {
    return base::Fail(
        i18n::Errf("'%s'의 KestrelPass(%s)는 버전이 달라 연결할 수 없습니다. 그 컴퓨터에 새 버전을 설치하세요", shown,
                   base::PeerText(f->version)));
  }
  // A computer of this group is simply connected.
  if (settings_.KnowsGroup(f->group)) {
    auto connected = ConnectPeer(ctx, id);
    if (!connected) return base::Fail(connected.error());
    return false;
  }
  // The invitation, within a few seconds: a timer task of the node ends the
  // dial when they have passed.
  auto limit = std::make_shared<std::stop_source>();
  auto finished = std::make_shared<std::stop_source>();
  std::stop_callback follow(ctx, [limit] { limit->request_stop(); });
  host_.Spawn("invite limit", [limit, finished, d = o_.Timing.invite_limit](std::stop_token st) {
    std::stop_callback stopping(st, [finished] { finished->request_stop(); });
    if (base::SleepCtx(finished->get_token(), d)) limit->request_stop();
  });
  netx::Auth auth;
  auth.mode = "invite";
  auto dialed = netx::Dial(limit->get_token(), target, auth, host_.Intro(f->name), o_.NetTiming);
  finished->request_stop();
  if (dialed) {
    dialed->conn->Close();
    return base::Fail(netx::ErrorOf(netx::kErrProtocol));
  }
  const base::Error& err = dialed.error();
  if (err.Is(netx::kErrInvited)) {
    {
      std::lock_guard lock(mu_);
      const base::TimePoint now = clock().Now();
      if (invites_.size() >= kMaxInvites) {
        auto oldest = std::min_element(invites_.begin(), invites_.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
        invites_.erase(oldest);
      }
      invites_[id] = now;
    }
    term::Printf("'%s' 화면에 연결 코드 입력 창을 표시했습니다.", shown);
    return false;
  }
  if (err.Is(netx::kErrNeedCode)) return true;
  if (err.Is(netx::kErrBusy)) {
    // Nothing tells this side when the other user puts its prompt away
    // ("Later"); an invitation refused past the first few seconds says at
    // least that its prompt is not open for this computer now, and this
    // side stops showing it as waiting for the code.
    bool was_invited = false;
    {
      std::lock_guard lock(mu_);
      if (auto it = invites_.find(id); it != invites_.end() && clock().Now() - it->second >= kInviteEvery) {
        invites_.erase(it);
        was_invited = true;
      }
    }
    if (was_invited) {
      // Still a busy answer for whoever looks at its kind.
      return base::Fail(
          i18n::Errf("'%s' 화면에 이 PC의 연결 코드 입력 창이 지금은 떠 있지 않습니다. 잠시 뒤 다시 띄우거나 코드 대신 "
                     "허용 요청을 보내세요",
                     shown)
              .WithId(netx::kErrBusy));
    }
    return base::Fail(err);
  }
  std::optional<base::TimePoint> behind;
  {
    const base::TimePoint now = clock().Now();
    std::lock_guard lock(mu_);
    behind = typed_.RefusalBehind(host, err, now);
  }
  if (behind) return refused(*behind);
  return base::Fail(i18n::Errf("'%s'에 연결할 수 없습니다: %s", shown, settings::ShortErr(err)));
}

bool Pairing::Invited(const netx::Request& r) {
  const std::string ip = CanonicalIP(r.ip);
  int port = r.port;
  if (port < 1 || port > 65535) port = settings_.Port();
  std::string name = firstCodePoints(std::string(base::utf8::TrimSpace(r.name)), kMaxName);
  if (name.empty()) name = ip;
  name = base::StripControl(name);
  const base::TimePoint now = clock().Now();
  // Refusals.
  {
    std::lock_guard lock(mu_);
    std::erase_if(invite_at_, [&](const auto& kv) { return now - kv.second >= kInviteEvery; });
    std::erase_if(denied_at_, [&](const auto& kv) { return now - kv.second >= kDeniedFor; });
    if (invite_at_.contains(ip) || denied_at_.contains(ip)) return false;
    // Only an invitation from the prompt's own address replaces it. The id
    // in a hello proves nothing (node ids are public in discovery): an
    // invitation from elsewhere under the same id must not move the prompt,
    // and with it the code this user types, to another address.
    if (prompt_ && netx::HostOf(prompt_->Addr) != ip) return false;
    if (!in_reqs_.empty()) return false;
    // The prompt, replacing an open one of the same computer.
    invite_at_[ip] = now;
    const std::string host = ip.find(':') != std::string::npos ? "[" + ip + "]" : ip;
    if (prompt_) asked_.erase(netx::HostOf(prompt_->Addr));
    prompt_ = CodePrompt{host + ":" + std::to_string(port), name, "", true, ip, r.id, r.started};
    asking_ = true;
    asked_[ip] = true;
  }
  term::Printf("'%s'에서 연결을 요청했습니다.", name);
  BringToFront();
  return true;
}

base::Result<void> Pairing::SubmitPrompt(std::stop_token ctx, const std::string& code, bool request) {
  std::optional<CodePrompt> p;
  {
    std::lock_guard lock(mu_);
    p = prompt_;
  }
  if (!p) return {};
  auto close = [this](const CodePrompt& which) {
    std::lock_guard lock(mu_);
    if (prompt_ && samePrompt(*prompt_, which)) prompt_.reset();
    asking_ = false;
    asked_.erase(netx::HostOf(which.Addr));
  };
  // A request instead of a code.
  if (request) {
    close(*p);
    return SendRequest(ctx, "addr:" + p->Addr, p->Addr, p->Name);
  }
  // Nothing: the prompt is dismissed.
  if (code.empty()) {
    close(*p);
    if (p->Invited) {
      std::lock_guard lock(mu_);
      denied_at_[CanonicalIP(p->IP)] = clock().Now();
    }
    return {};
  }
  // A code.
  if (!netx::IsCode(code)) return base::Fail(i18n::Errf("코드는 4자리 숫자입니다"));
  // A computer that refuses codes from here would close the connection
  // without a word.
  const std::string host = netx::HostOf(p->Addr);
  if (auto until = refusedUntil(host)) return base::Fail(base::Error(RefusedText(p->Name, *until, clock().Now())));
  // Its ticket is taken in the order the codes were typed: the prompt shows
  // the answer to the last one, whatever order the answers come in.
  const uint64_t ticket = codeTyped(host);
  const bool started = host_.Spawn("prompt dial", [this, ctx, code, p = *p, host, close, ticket](std::stop_token st) {
    std::stop_token run = ctx.stop_possible() ? ctx : st;
    netx::Auth auth;
    auth.mode = "code";
    auth.code = code;
    const std::string target = settings_.SettingsAddr(p.Addr);
    auto dialed = netx::Dial(run, target, auth, host_.Intro(p.Name), o_.NetTiming);
    if (!dialed) {
      // The prompt stays open, saying what came of the code; once a
      // refusal has ended it takes codes again.
      tellAnswer(run, CodeRoad::kPrompt, p.Addr, p.Name, p.Name,
                 answerOf(CodeRoad::kPrompt, p.Addr, p.Name, ticket, dialed.error()), p);
      return;
    }
    codeLinked(host, ticket);
    settings_.AdoptGroup(dialed->peer);
    close(p);
    host_.AfterDial(run, std::shared_ptr<netx::Conn>(std::move(dialed->conn)), dialed->peer, target);
  });
  if (!started) return base::Fail(i18n::Errf("요청을 처리하지 못했습니다"));
  return {};
}

std::optional<CodePrompt> Pairing::Prompt() {
  std::optional<CodePrompt> p;
  {
    std::lock_guard lock(mu_);
    p = prompt_;
  }
  if (!p || !p->Invited || p->ID.empty() || p->Started == 0) return p;
  // Discovery has its own lock: it is asked with the pairing lock released.
  // An earlier run of the inviter still in its table is no news; only a
  // later start means that the run that invited has ended.
  // Discovery replies are not authenticated either: only a report from the
  // prompt's own address tells of a newer run of that computer.
  const std::optional<netx::Found> now = dial_.Seen().Find(p->ID);
  if (!now || now->started <= p->Started || CanonicalIP(netx::HostOf(now->addr)) != CanonicalIP(p->IP)) return p;
  std::lock_guard lock(mu_);
  if (prompt_ && *prompt_ == *p) closeInvitedLocked(CanonicalIP(p->IP), "");
  return prompt_;
}

void Pairing::closeInvitedLocked(const std::string& ip, const std::string& id) {
  if (!prompt_ || !prompt_->Invited) return;
  const bool same = (!ip.empty() && CanonicalIP(prompt_->IP) == ip) || (!id.empty() && prompt_->ID == id);
  if (!same) return;
  asked_.erase(netx::HostOf(prompt_->Addr));
  prompt_.reset();
  asking_ = !console_asks_.empty();
}

std::map<std::string, base::TimePoint> Pairing::Invites() {
  std::lock_guard lock(mu_);
  return invites_;
}

}  // namespace app::pairing
