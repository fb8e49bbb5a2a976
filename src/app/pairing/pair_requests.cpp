// Connection requests: sending one to a computer of another group, and
// asking this computer's user about one that arrives.
#include <algorithm>
#include <chrono>

#include "app/pairing/pairing.h"
#include "app/settings/texts.h"
#include "base/format.h"
#include "base/utf8.h"
#include "config/config.h"
#include "i18n/i18n.h"
#include "netx/dial.h"
#include "netx/netx_errors.h"
#include "netx/socket.h"
#include "term/term.h"

namespace app::pairing {

namespace {

// Said on the console when a request's question closes unanswered, and for
// an answer typed after that.
constexpr std::string_view kWithdrewText = i18n::Key("'%s'이(가) 연결 요청을 취소해 질문을 닫았습니다.");
constexpr std::string_view kNoAnswerText = i18n::Key("'%s'의 연결 요청은 답할 시간이 지나 질문을 닫았습니다.");
constexpr std::string_view kClosedText = i18n::Key("✖ '%s'의 연결 요청은 이미 끝났습니다. 그 질문은 닫혔습니다.");

// Drops entries older than `age`: each table only matters for a short time,
// so none grows without end.
void pruneOlder(std::map<std::string, base::TimePoint>& m, base::TimePoint now, base::Duration age) {
  std::erase_if(m, [&](const auto& kv) { return now - kv.second > age; });
}

}  // namespace

std::string Pairing::savedNameAt(const std::string& address, const std::string& host) {
  std::string out = host;
  settings_.Config()->Read([&](const config::Config& c) {
    for (const auto& [id, p] : c.peers) {
      if (!p.name.empty() && p.addr == address) out = p.name;
    }
  });
  return out;
}

base::Result<void> Pairing::SendRequest(std::stop_token ctx, const std::string& key, const std::string& address,
                                        const std::string& peer_name) {
  // One request per peer at a time.
  auto req = std::make_shared<OutRequest>();
  req->name = peer_name;
  req->since = clock().Now();
  {
    std::lock_guard lock(mu_);
    if (out_reqs_.contains(key)) return {};
    out_reqs_[key] = req;
  }
  // The request ends with the run as well as with its own cancel.
  const bool started = host_.Spawn("request", [this, ctx, key, address, peer_name, req](std::stop_token st) {
    std::stop_token run = ctx.stop_possible() ? ctx : st;
    std::stop_callback follow_run(run, [req] { req->cancel.request_stop(); });
    std::stop_callback follow_group(st, [req] { req->cancel.request_stop(); });
    netx::Auth auth;
    auth.mode = "request";
    auth.on_check = [this, req](const std::string& check) {
      std::lock_guard lock(mu_);
      req->check = check;
    };
    const std::string target = settings_.SettingsAddr(address);
    auto dialed = netx::Dial(req->cancel.get_token(), target, auth, host_.Intro(peer_name), o_.NetTiming);
    const bool cancelled = req->cancel.stop_requested();
    req->cancel.request_stop();
    // The entry goes before the link runs, so the window stops showing it,
    // and after a failure's line, so whoever sees it gone has seen the line.
    const auto forget = [&] {
      std::lock_guard lock(mu_);
      if (auto it = out_reqs_.find(key); it != out_reqs_.end() && it->second == req) out_reqs_.erase(it);
    };
    // A request sent to a typed address names the computer there once
    // discovery knows it, not its address.
    std::string name = peer_name;
    const std::string host = netx::HostOf(target);
    if (name.empty() || name == host || name == address || name == target) {
      name = dial_.Seen().NameAt(host);
      if (name == host) name = savedNameAt(target, host);
    }
    const std::string shown = base::PeerText(name);
    if (!dialed) {
      const base::Error& err = dialed.error();
      if (cancelled) {
        // The user gave up: no line.
      } else if (err.Is(netx::kErrDenied)) {
        term::Printf("✖ '%s'에서 연결을 거절했습니다.", shown);
      } else if (err.Is(netx::kErrNoAnswer)) {
        term::Printf("✖ '%s'에서 응답이 없습니다.", shown);
      } else {
        term::Printf("✖ '%s'에 연결할 수 없습니다: %s", shown, settings::ShortErr(err));
      }
      forget();
      return;
    }
    forget();
    settings_.AdoptGroup(dialed->peer);
    host_.AfterDial(run, std::shared_ptr<netx::Conn>(std::move(dialed->conn)), dialed->peer, target);
  });
  if (!started) {
    std::lock_guard lock(mu_);
    if (auto it = out_reqs_.find(key); it != out_reqs_.end() && it->second == req) out_reqs_.erase(it);
  }
  return {};
}

void Pairing::CancelRequest(const std::string& key) {
  std::shared_ptr<OutRequest> req;
  {
    std::lock_guard lock(mu_);
    if (auto it = out_reqs_.find(key); it != out_reqs_.end()) req = it->second;
  }
  if (req) req->cancel.request_stop();
}

bool Pairing::Approve(const netx::Request& r, std::optional<uint64_t> conn) {
  const std::string ip = CanonicalIP(r.ip);
  const base::TimePoint now = clock().Now();
  auto in = std::make_shared<InRequest>();
  // Refused at once, silently: too many waiting, one from this address
  // waiting already, or refused here a moment ago.
  {
    std::lock_guard lock(mu_);
    // A request is that computer's newer word: a prompt its invitation
    // opened earlier is stale, and would come back, long after, once this
    // request is answered. Only a request from the prompt's own address
    // speaks for that computer: the id in its hello is unchecked.
    closeInvitedLocked(ip, "");
    pruneOlder(denied_at_, now, kDeniedFor);
    if (in_reqs_.size() >= kMaxInRequests) return false;
    for (const auto& [_, other] : in_reqs_) {
      if (CanonicalIP(other->req.ip) == ip) return false;
    }
    if (auto it = denied_at_.find(ip); it != denied_at_.end() && now - it->second < kDeniedFor) return false;
    in->id = config::NewID();
    in->req = r;
    in->since = now;
    in_reqs_[in->id] = in;
    if (conn && !o_.GUI) link_holds_["in:" + std::to_string(*conn)] = LinkHold{r.id, {}};
  }
  struct Remove {
    Pairing* p;
    const std::string& id;
    ~Remove() {
      std::lock_guard lock(p->mu_);
      p->in_reqs_.erase(id);
    }
  } remove{this, in->id};
  BringToFront();
  // The console asks; the window shows the request and answers it.
  const std::string key = "request:" + in->id;
  const auto asked_at = std::chrono::steady_clock::now();
  const bool console = !o_.GUI;
  if (console) {
    if (!console_.Interactive()) return false;
    const std::string question =
        i18n::Tf("'%s'(%s, %s)이(가) 연결을 요청했습니다. 확인 번호 %s — 허용하려면 '예', 거절하려면 Enter: ",
                 base::PeerText(r.name), base::PeerText(settings::OsKorean(r.os)), ip, r.check);
    // Asked at once, before any question waiting on the console (the code
    // question of the same computer, say): the requester waits for this one.
    console_.AskNow(key, question, [this, in, ip, conn](std::string line) {
      const std::string answer = base::utf8::LowerASCII(std::string(base::utf8::TrimSpace(line)));
      const std::string yes_word = base::utf8::LowerASCII(std::string(i18n::T("예")));
      const bool yes = answer == "예" || answer == "y" || answer == "yes" || answer == "ㅇ" || answer == yes_word;
      if (yes) {
        // Allowed: that computer links now, and the question for its code
        // no longer stands. The question waiting next comes after the
        // link's announcement, not above it.
        if (conn) holdForAllowed(*conn);
        dropCodeQuestion(ip);
      } else {
        // Refused: said, and its code question, when open, still stands
        // and comes back.
        term::Printf("'%s'의 연결 요청을 거절했습니다.", base::PeerText(in->req.name));
      }
      (void)in->answer.Send(yes, in->req.cancelled);
    });
  }
  // The answer, or the requester gives up (or the approval time ends).
  auto answer = in->answer.Recv(r.cancelled);
  if (!answer) {
    if (console) {
      // The question closes with the request, in one line; an answer typed
      // for it afterwards is told that it went nowhere.
      const std::string name = base::PeerText(r.name);
      // The handshake's wait began a moment before this one: within a poll
      // of its end, the time ran out.
      const bool timed_out =
          std::chrono::steady_clock::now() - asked_at + o_.NetTiming.approval_poll >= o_.NetTiming.approval;
      console_.Withdraw(key, i18n::Tf(timed_out ? kNoAnswerText : kWithdrewText, name), i18n::Tf(kClosedText, name));
    }
    return false;
  }
  if (!*answer) {
    std::lock_guard lock(mu_);
    denied_at_[ip] = clock().Now();
    need_code_said_.erase(ip);
  }
  return *answer;
}

void Pairing::holdForAllowed(uint64_t conn) {
  console::Console::Hold hold = console_.HoldQuestions();
  std::lock_guard lock(mu_);
  // A connection that has ended meanwhile brings no link: the hold ends at
  // once (with the lock released, as `hold` goes out of scope after it).
  auto it = link_holds_.find("in:" + std::to_string(conn));
  if (it != link_holds_.end()) std::swap(it->second.hold, hold);
}

std::string Pairing::holdUntilLinked(const std::string& id, console::Console::Hold hold) {
  std::lock_guard lock(mu_);
  std::string key = "code:" + std::to_string(++link_hold_count_);
  link_holds_[key] = LinkHold{id, std::move(hold)};
  return key;
}

void Pairing::endLinkHolds(const std::string& id, const std::string& key) {
  std::vector<console::Console::Hold> ended;
  {
    std::lock_guard lock(mu_);
    for (auto it = link_holds_.begin(); it != link_holds_.end();) {
      if ((!key.empty() && it->first == key) || (!id.empty() && it->second.id == id)) {
        ended.push_back(std::move(it->second.hold));
        it = link_holds_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Each hold ends here, with no lock held: the console may show its
  // question now.
}

void Pairing::dropCodeQuestion(const std::string& host) {
  {
    std::lock_guard lock(mu_);
    if (console_asks_.erase(host) == 0) return;
    asking_ = !console_asks_.empty();
  }
  console_.Withdraw("code:" + host, "");
}

bool Pairing::AnswerRequest(const std::string& id, bool allow) {
  std::lock_guard lock(mu_);
  auto it = in_reqs_.find(id);
  if (it == in_reqs_.end()) return false;
  (void)it->second->answer.TrySend(allow);
  return true;
}

void Pairing::BringToFront() {
  if (!o_.GUI || !o_.ShowWindow) return;
  const base::TimePoint now = clock().Now();
  {
    std::lock_guard lock(mu_);
    if (shown_at_ && now - *shown_at_ <= kShowEvery) return;
    shown_at_ = now;
  }
  host_.Spawn("show window", [show = o_.ShowWindow](std::stop_token) { show(); });
}

std::vector<InRequestView> Pairing::InRequests() {
  std::lock_guard lock(mu_);
  std::vector<InRequestView> out;
  for (const auto& [id, r] : in_reqs_) out.push_back({id, r->req.name, r->req.os, r->req.ip, r->req.check, r->since});
  return out;
}

std::vector<OutRequestView> Pairing::OutRequests() {
  std::lock_guard lock(mu_);
  std::vector<OutRequestView> out;
  for (const auto& [key, r] : out_reqs_) out.push_back({key, r->name, r->check, r->since});
  return out;
}

}  // namespace app::pairing
