// The node's side of the input capture and its status texts: the hook
// runner, the watchdog and the permission watch over the node's state, the
// layout picture, the link-start block and the console title.
#include <algorithm>

#include "app/health.h"
#include "app/link.h"
#include "app/node.h"
#include "base/format.h"
#include "i18n/i18n.h"
#include "ui/ui.h"

namespace app {

std::string Node::hookErr2() const {
  std::lock_guard lock(status_mu_);
  return hook_err2_;
}

void Node::runHooks(std::stop_token ctx) {
  if (!o_.Capture) return;
  HookDeps deps;
  deps.run_hooks = [capture = o_.Capture](input::Handler& h, std::stop_token stop) { return capture->Run(h, stop); };
  deps.handler = ctrl_.get();
  deps.restart = &restartHooks;
  deps.set_error = [this](std::string text) {
    std::lock_guard lock(status_mu_);
    hook_err2_ = std::move(text);
  };
  runHookLoop(ctx, deps);
}

void Node::watchHooks(std::stop_token ctx) {
  if (!o_.CursorPos) return;
  WatchDeps deps;
  deps.cursor_pos = o_.CursorPos;
  deps.trusted = o_.Trusted;
  deps.last_input = [this] { return ctrl_->LastInput(); };
  deps.controlling = [this] { return ctrl_->Remote(); };
  deps.last_inject = &lastInject;
  deps.stalled = &hooksStalled;
  deps.restart = &restartHooks;
  deps.os = o_.OS;
  watchHookLoop(ctx, deps);
}

void Node::watchTrust(std::stop_token ctx) {
  if (!o_.Trusted || o_.Trusted()) return;
  ui::Printf("⚠ 손쉬운 사용 권한이 필요합니다.");
  do {
    if (!sleepCtx(ctx, std::chrono::seconds(1))) return;
  } while (!o_.Trusted());
  ui::Printf("✔ 손쉬운 사용 권한이 확인되었습니다.");
  if (allowRemote.load()) {
    proto::Info info;
    info.accept_input = true;
    broadcast(infoMsg(info));
  }
  restartHooks.TrySend(true);
}

std::vector<std::string> Node::layoutPicture() {
  const geom::Desktop local = o_.Monitors ? o_.Monitors() : geom::Desktop{};
  return layoutPictureOf(local, ctrl_->Status().remotes, o_.OS);
}

std::string Node::sideCmd(const std::string& peer_name, std::string_view side_word) {
  int live = 0;
  {
    std::lock_guard lock(mu_);
    live = static_cast<int>(links_.size());
  }
  return sideCmdText(live, peer_name, side_word);
}

void Node::printConnected(const std::string& peer_name, const std::string& os_name, const geom::Desktop& desk,
                          bool accepts, geom::Place place, bool undecided) {
  ConnectedInfo info;
  info.name = peer_name;
  info.os_name = os_name;
  info.desk = desk;
  info.accepts = accepts;
  info.place = place;
  info.undecided = undecided;
  info.picture = layoutPicture();
  info.side_cmd = sideCmd(peer_name, exampleSideWord());
  ui::Plain(connectedText(info));
  updateTitle();
}

void Node::updateTitle() {
  if (!o_.SetTitle) return;
  std::vector<std::string> names;
  {
    std::lock_guard lock(mu_);
    for (auto& [_, l] : links_) names.push_back(base::StripControl(l->name));
  }
  std::sort(names.begin(), names.end());
  if (names.empty()) {
    o_.SetTitle(i18n::Tf("KestrelPass — 연결 대기 중 (연결 코드 %s)", Code()));
    return;
  }
  std::string joined;
  for (const auto& nm : names) joined += (joined.empty() ? "" : ", ") + nm;
  o_.SetTitle(i18n::Tf("KestrelPass — 연결됨: %s", joined));
}

}  // namespace app
