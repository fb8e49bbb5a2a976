// Invitations and the code prompt: asking another computer to open its code
// prompt for this one, opening this computer's prompt for another, and the
// window's answer to the prompt.
#include <chrono>
#include <memory>

#include "app/activity.h"
#include "app/link.h"
#include "base/format.h"
#include "base/utf8.h"
#include "i18n/i18n.h"
#include "netx/codes.h"
#include "netx/dial.h"
#include "netx/errors.h"
#include "netx/socket.h"
#include "proto/msg.h"
#include "ui/ui.h"

namespace app {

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

}  // namespace

base::Result<bool> Node::InvitePeer(std::stop_token ctx, const std::string& id) {
  // 1.-2.
  auto f = seen(id);
  if (!f) return base::Fail(i18n::Errf("그 컴퓨터를 찾을 수 없습니다. 켜져 있는지 확인하세요"));
  const std::string shown = base::StripControl(f->name);
  if (f->proto != proto::Version) {
    return base::Fail(
        i18n::Errf("'%s'의 KestrelPass(%s)는 버전이 달라 연결할 수 없습니다. 그 컴퓨터에 새 버전을 설치하세요", shown,
                   base::StripControl(f->version)));
  }
  // 3. A computer of this group is simply connected.
  if (f->group == group()) {
    auto connected = ConnectPeer(ctx, id);
    if (!connected) return base::Fail(connected.error());
    return false;
  }
  // 4. The invitation, within a few seconds: a timer task of the node ends
  // the dial when they have passed.
  auto limit = std::make_shared<std::stop_source>();
  auto finished = std::make_shared<std::stop_source>();
  std::stop_callback follow(ctx, [limit] { limit->request_stop(); });
  auto timer = tasks_.Go("invite limit", [limit, finished, d = o_.Timing.invite_limit](std::stop_token st) {
    std::stop_callback stopping(st, [finished] { finished->request_stop(); });
    if (base::SleepCtx(finished->get_token(), d)) limit->request_stop();
  });
  if (!timer) ui::Debugf("invite limit: %v", timer.error());
  netx::Auth auth;
  auth.mode = "invite";
  auto dialed = netx::Dial(limit->get_token(), settingsAddr(f->addr), auth, intro(f->name), o_.NetTiming);
  finished->request_stop();
  // 5.
  if (dialed) {
    dialed->conn->Close();
    return base::Fail(netx::ErrorOf(netx::ErrProtocol));
  }
  const base::Error& err = dialed.error();
  if (err.Is(netx::ErrInvited)) {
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
    ui::Printf("'%s' 화면에 연결 코드 입력 창을 표시했습니다.", shown);
    return false;
  }
  if (err.Is(netx::ErrNeedCode)) return true;
  if (err.Is(netx::ErrBusy)) return base::Fail(err);
  return base::Fail(i18n::Errf("'%s'에 연결할 수 없습니다: %s", shown, shortErr(err)));
}

bool Node::invited(const netx::Request& r) {
  // 1.
  const std::string ip = canonicalIP(r.ip);
  int port = r.port;
  if (port < 1 || port > 65535) {
    int64_t own = 0;
    cfg_->Read([&](const config::Config& c) { own = c.port; });
    port = static_cast<int>(own);
  }
  std::string name = firstCodePoints(trimSpace(r.name), kMaxName);
  if (name.empty()) name = ip;
  name = base::StripControl(name);
  const base::TimePoint now = clock().Now();
  // 2. Refusals.
  {
    std::lock_guard lock(mu_);
    std::erase_if(invite_at_, [&](const auto& kv) { return now - kv.second >= kInviteEvery; });
    std::erase_if(denied_at_, [&](const auto& kv) { return now - kv.second >= kDeniedFor; });
    if (invite_at_.contains(ip) || denied_at_.contains(ip)) return false;
    if (prompt_ && netx::HostOf(prompt_->Addr) != ip) return false;
    if (!in_reqs_.empty()) return false;
    // 3. The prompt, replacing an open one of the same computer.
    invite_at_[ip] = now;
    const std::string host = ip.find(':') != std::string::npos ? "[" + ip + "]" : ip;
    prompt_ = CodePrompt{host + ":" + std::to_string(port), name, "", true, ip};
    asking_ = true;
    asked_[ip] = true;
  }
  ui::Printf("'%s'에서 연결을 요청했습니다.", name);
  bringToFront();
  return true;
}

base::Result<void> Node::SubmitPrompt(std::stop_token ctx, const std::string& code, bool request) {
  // 1.
  std::optional<CodePrompt> p;
  {
    std::lock_guard lock(mu_);
    p = prompt_;
  }
  if (!p) return {};
  // 2.
  auto close = [this](const CodePrompt& which) {
    std::lock_guard lock(mu_);
    if (prompt_ && samePrompt(*prompt_, which)) prompt_.reset();
    asking_ = false;
    asked_.erase(netx::HostOf(which.Addr));
  };
  // 3. A request instead of a code.
  if (request) {
    close(*p);
    return sendRequest(ctx, "addr:" + p->Addr, p->Addr, p->Name);
  }
  // 5. Nothing: the prompt is dismissed.
  if (code.empty()) {
    close(*p);
    if (p->Invited) {
      std::lock_guard lock(mu_);
      denied_at_[canonicalIP(p->IP)] = clock().Now();
    }
    return {};
  }
  // 4. A code.
  if (!netx::IsCode(code)) return base::Fail(i18n::Errf("코드는 4자리 숫자입니다"));
  spawn("prompt dial", [this, ctx, code, p = *p, close](std::stop_token st) {
    std::stop_token run = ctx.stop_possible() ? ctx : st;
    netx::Auth auth;
    auth.mode = "code";
    auth.code = code;
    const std::string target = settingsAddr(p.Addr);
    auto dialed = netx::Dial(run, target, auth, intro(p.Name), o_.NetTiming);
    if (!dialed) {
      const std::string message = dialed.error().Is(netx::ErrBadCode)
                                      ? std::string(i18n::T("코드가 맞지 않습니다. 다시 확인해 주세요"))
                                      : shortErr(dialed.error());
      std::lock_guard lock(mu_);
      if (prompt_ && samePrompt(*prompt_, p)) prompt_->Error = message;
      return;
    }
    adoptGroup(dialed->peer);
    close(p);
    afterDial(run, std::shared_ptr<netx::Conn>(std::move(dialed->conn)), dialed->peer, target);
  });
  return {};
}

std::optional<CodePrompt> Node::Prompt() {
  std::lock_guard lock(mu_);
  return prompt_;
}

std::map<std::string, base::TimePoint> Node::Invites() {
  std::lock_guard lock(mu_);
  return invites_;
}

}  // namespace app
