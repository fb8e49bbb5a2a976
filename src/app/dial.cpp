// Outgoing dials: one address with the group proof, the typed-address join,
// and the question for the code shown on the other computer when a dial the
// user asked for needs it.
#include "netx/dial.h"

#include <chrono>

#include "app/activity.h"
#include "app/link.h"
#include "base/format.h"
#include "i18n/i18n.h"
#include "netx/codes.h"
#include "netx/errors.h"
#include "netx/socket.h"
#include "ui/ui.h"

namespace app {

std::string shortErr(const base::Error& err) {
  const std::string& text = err.Text();
  if (err.Is(netx::ErrTimeout) || text.find("timed out") != std::string::npos) {
    return std::string(i18n::T("응답 시간 초과 (그 PC가 꺼져 있거나 방화벽이 막고 있을 수 있습니다)"));
  }
  if (text.find("refused") != std::string::npos) {
    return std::string(i18n::T("연결이 거부되었습니다 (그 PC에서 KestrelPass가 실행 중인지 확인하세요)"));
  }
  return base::StripControl(text);
}

netx::Auth Node::groupAuth() const {
  const netx::Keys k = keys();
  netx::Auth auth;
  auth.mode = "group";
  auth.group = k.group;
  auth.group_key = k.group_key;
  return auth;
}

std::string Node::settingsAddr(const std::string& address) const {
  int64_t port = 0;
  cfg_->Read([&](const config::Config& c) { port = c.port; });
  return withPort(address, static_cast<int>(port));
}

void Node::connectTo(std::stop_token ctx, const std::string& address_in, const std::string& peer_name, bool askable) {
  // 1.-2. One dial per address, none to a host whose code question is open.
  const std::string address = settingsAddr(address_in);
  const std::string host = netx::HostOf(address);
  {
    std::lock_guard lock(mu_);
    if (asked_.contains(host)) return;  // Its code question is already showing.
    if (dialing_.contains(address)) {
      // A dial nobody asked for is already under way and reports only to
      // the debug log; a user who asked must not be left without an answer.
      if (askable) ui::Printf("⚠ '%s'에 이미 연결하는 중입니다. 잠시 뒤 다시 시도하세요.", base::StripControl(address));
      return;
    }
    dialing_[address] = true;
  }
  struct Undial {
    Node* n;
    const std::string& address;
    ~Undial() {
      std::lock_guard lock(n->mu_);
      n->dialing_.erase(address);
    }
  } undial{this, address};

  // 3. The group proof.
  proto::Intro in = intro(peer_name);
  in.manual = askable;
  auto dialed = netx::Dial(ctx, address, groupAuth(), std::move(in), o_.NetTiming);
  if (!dialed) {
    const base::Error& err = dialed.error();
    if (err.Is(netx::ErrNeedCode) || err.Is(netx::ErrBadCode)) {
      // 4. The peer does not know this group.
      if (askable) {
        askCode(ctx, address, peer_name);
      } else {
        ui::Debugf("%s: 연결 코드가 다름", address);
      }
    } else if (askable) {
      // 5. Dials nobody asked for stay in the debug log.
      ui::Printf("✖ %s에 연결할 수 없습니다: %s", address, shortErr(err));
    } else {
      ui::Debugf("dial %s: %v", address, base::StripControl(err.Text()));
    }
    return;
  }
  // 6. The link, until it ends.
  afterDial(ctx, std::shared_ptr<netx::Conn>(std::move(dialed->conn)), dialed->peer, address);
}

void Node::join(std::stop_token ctx, const std::string& address) {
  // 1. The one-use pass of the command line, tried once.
  if (!o_.JoinPass.empty() && address == o_.Join && !joinPassTried.exchange(true)) {
    if (joinWithPass(ctx, address, o_.JoinPass)) return;
  }
  // 2. A typed address asks again even when its question was skipped.
  {
    std::lock_guard lock(mu_);
    asked_.erase(netx::HostOf(settingsAddr(address)));
  }
  // 3.
  connectTo(ctx, address, "", true);
}

std::string Node::nameAt(const std::string& host) {
  std::lock_guard lock(mu_);
  for (const auto& [_, s] : found_) {
    if (netx::HostOf(s.found.addr) == host) return s.found.name;
  }
  return host;
}

void Node::askCode(std::stop_token ctx, const std::string& address, const std::string& peer_name) {
  const std::string host = netx::HostOf(address);
  const std::string label = base::StripControl(peer_name.empty() ? nameAt(host) : peer_name);
  // Window mode: the page shows the prompt, and its answer dials.
  if (o_.GUI) {
    std::lock_guard lock(mu_);
    if (prompt_ || asking_) return;
    prompt_ = CodePrompt{address, label, "", false, ""};
    asking_ = true;
    asked_[host] = true;
    return;
  }
  if (!hasConsoleInput()) {
    ui::Printf("✖ '%s'의 연결 코드가 필요합니다.", label);
    return;
  }
  {
    std::lock_guard lock(mu_);
    if (asked_.contains(host) || asking_) return;
    asked_[host] = true;
    asking_ = true;
  }
  // Ends the question: the host stays asked only when the user skipped it.
  auto finish = [this, host](bool keep_asked) {
    std::lock_guard lock(mu_);
    asking_ = false;
    if (!keep_asked) asked_.erase(host);
  };
  const std::string question =
      i18n::Tf("'%s' 화면에 보이는 4자리 연결 코드를 입력하세요 (건너뛰기: 그냥 Enter): ", label);
  const bool asked = askConsole(question, [this, ctx, address, peer_name, label, host, finish](std::string answer) {
    if (netx::NormalizeCode(answer).empty()) {
      finish(true);
      ui::Printf("'%s' 연결을 건너뛰었습니다. 나중에 연결하려면 '연결 %s'를 입력하세요.", label, host);
      return;
    }
    spawn("code dial", [this, ctx, address, peer_name, label, answer, finish](std::stop_token st) {
      std::stop_token run = ctx.stop_possible() ? ctx : st;
      netx::Auth auth;
      auth.mode = "code";
      auth.code = answer;
      const std::string target = settingsAddr(address);
      auto dialed = netx::Dial(run, target, auth, intro(peer_name), o_.NetTiming);
      if (!dialed) {
        finish(false);
        if (dialed.error().Is(netx::ErrBadCode)) {
          ui::Printf("✖ 연결 코드가 올바르지 않습니다.");
          askCode(run, address, peer_name);
        } else {
          ui::Printf("✖ %s에 연결할 수 없습니다: %s", address, shortErr(dialed.error()));
        }
        return;
      }
      adoptGroup(dialed->peer);
      finish(false);
      afterDial(run, std::shared_ptr<netx::Conn>(std::move(dialed->conn)), dialed->peer, target);
    });
  });
  if (!asked) {
    finish(false);
    ui::Printf("✖ '%s'의 연결 코드가 필요합니다.", label);
  }
}

void Node::adoptGroup(const proto::Intro& welcome) {
  if (welcome.group.empty() || welcome.group_key.empty()) return;
  if (auto saved = cfg_->Update([&](config::Config& c) {
        c.group_id = welcome.group;
        c.group_key = welcome.group_key;
      });
      !saved) {
    ui::Printf("⚠ 설정을 저장하지 못했습니다(%v).", saved.error());
  }
}

}  // namespace app
