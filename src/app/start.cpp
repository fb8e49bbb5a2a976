// Start-up and stop of the node.
#include <chrono>
#include <memory>

#include "app/link.h"
#include "app/node.h"
#include "app/tracking_injector.h"
#include "base/format.h"
#include "base/try.h"
#include "i18n/i18n.h"
#include "netx/codes.h"
#include "netx/discovery.h"
#include "netx/errors.h"
#include "ui/ui.h"

namespace app {

void EnsureIdentity(config::Config& c) {
  if (c.id.empty()) c.id = config::NewID();
  if (c.port == 0) c.port = 24850;
  if (!netx::IsCode(c.pair_code)) c.pair_code = netx::GenerateCode();
  if (c.group_id.empty() || c.group_key.empty()) {
    c.group_id = config::NewID();
    c.group_key = netx::GenerateKey();
  }
}

base::Result<std::unique_ptr<Node>> Start(std::stop_token ctx, Options o) {
  std::unique_ptr<Node> n(new Node(ctx, std::move(o)));
  TRY(n->start());
  return n;
}

base::Result<void> Run(std::stop_token ctx, Options o) {
  auto n = TRY(Start(ctx, std::move(o)));
  return n->Wait(ctx);
}

base::Result<void> Node::start() {
  // 1. The record.
  started_ = unixNow();
  token_ = config::NewID();
  if (!cfg_) cfg_ = o_.Config = std::make_shared<config::Config>();

  // 2. The injector notes every injection; an empty OS word is "unknown".
  std::shared_ptr<input::Injector> inner = o_.Injector;
  if (!inner) inner = std::make_shared<NullInjector>();
  o_.Injector = std::make_shared<TrackingInjector>(std::move(inner), lastInject);
  if (o_.OS.empty()) o_.OS = "unknown";

  // 3. Identity, saved at every start.
  if (auto saved = cfg_->Update(EnsureIdentity); !saved) {
    ui::Printf("⚠ 설정을 저장하지 못했습니다(%v).", saved.error());
  }
  bool cursor_key = true, control_others = true, allow_remote = true, clip_share = true, drag_files = true;
  bool keep_peers_awake = false, keep_awake_set = false;
  int64_t port = 0;
  cfg_->Read([&](const config::Config& c) {
    id_ = c.id;
    port = c.port;
    cursor_key = config::On(c.cursor_key);
    control_others = config::On(c.control_others);
    allow_remote = config::On(c.allow_remote);
    clip_share = config::On(c.clip_share);
    drag_files = config::On(c.drag_files);
    keep_peers_awake = c.keep_peers_awake;
    keep_awake_set = c.keep_awake_set;
  });

  // 4. The Controller over the monitors that have an area.
  // Without a capture, a screen that neither captures nor warps.
  geom::Desktop local = o_.Monitors ? o_.Monitors().Valid() : geom::Desktop{};
  ctrl_ = core::NewController(core::NewCaptureScreen(o_.Capture), local);
  ctrl_->SetKeyTrace([](std::string_view format, std::span<const base::FmtArg> args) {
    ui::push("[debug] " + base::Vsprintf(format, args), true, true);
  });

  // 5. The platform asks the Controller for its crossing edges.
  if (o_.Capture) {
    core::Controller* ctrl = ctrl_.get();
    o_.Capture->SetEdgeSource([ctrl] { return ctrl->CrossEdges(); });
  }

  // 6.-9. Switches.
  ctrl_->SetCursorKey(cursor_key);
  applyHotkey();
  ctrl_->SetEnabled(control_others);
  allowRemote.store(allow_remote);
  clipShare.store(clip_share);
  dragOn.store(drag_files);
  if (keep_peers_awake) {
    keepAwakeOn.store(true);
  } else if (keep_awake_set) {
    keepAwakeOn.store(false);
  } else {
    keepAwakeOn.store(oneTime() || installedRun());
  }
  applyDrag();

  // 10. TLS.
  auto tls = netx::NewServerTLSConfig();
  if (!tls) return base::Fail(i18n::Errf("암호화 준비 실패: %w", tls.error()));
  tls_ = *tls;

  // 11. The peer port.
  const int want = o_.ListenPort ? *o_.ListenPort : static_cast<int>(port);
  auto listener = netx::Listener::Listen(o_.ListenHost, static_cast<uint16_t>(want));
  if (!listener) {
    return base::Fail(i18n::Errf("%d번 포트를 열 수 없습니다. KestrelPass가 이미 실행 중인지 확인하세요 (%v)", want,
                                 listener.error()));
  }
  port_ = listener->Port();
  if (o_.Ready) {
    const std::string host = o_.ListenHost.find(':') != std::string::npos ? "[" + o_.ListenHost + "]" : o_.ListenHost;
    o_.Ready->Send(host + ":" + std::to_string(port_), {});
  }

  // 12. The long-lived tasks, in their order.
  auto shared_listener = std::make_shared<netx::Listener>(std::move(*listener));
  auto accepting = tasks_.Go(
      "accept", [this, shared_listener](std::stop_token stop) { acceptLoop(stop, std::move(*shared_listener)); });
  if (!accepting) return base::Fail(accepting.error());
  startTasks();
  return {};
}

void Node::acceptLoop(std::stop_token stop, netx::Listener listener) {
  // The listener closes when this loop ends, which the run's end brings.
  for (;;) {
    auto sock = listener.Accept(stop, o_.NetTiming.keep_alive);
    if (!sock) {
      if (!stop.stop_requested()) ui::Debugf("accept: %v", sock.error());
      if (stop.stop_requested() || sock.error().Is(netx::ErrCancelled)) return;
      // A transient failure (out of descriptors): do not spin.
      if (!sleepCtx(stop, std::chrono::milliseconds(100))) return;
      continue;
    }
    if (incoming_.fetch_add(1) >= kMaxIncoming) {
      incoming_.fetch_sub(1);
      ui::Debugf("accept: too many connections at once");
      continue;  // the socket closes here
    }
    auto s = std::make_shared<netx::Socket>(std::move(*sock));
    auto started =
        tasks_.Go("incoming", [this, s](std::stop_token st) { handleIncoming(st, std::move(*s), &incoming_); });
    if (!started) incoming_.fetch_sub(1);
  }
}

void Node::startTasks() {
  startWeb(tasks_.Token());
  if (o_.DiscoveryPort > 0) {
    spawn("discovery responder", [this](std::stop_token st) {
      auto served = netx::ServeDiscovery(st, o_.DiscoveryPort, [this] { return announce(); });
      if (!served) ui::Printf("⚠ 자동 검색을 켤 수 없습니다(%v).", served.error());
    });
    spawn("discovery", [this](std::stop_token st) { discoveryLoop(st); });
  }
  spawn("saved peers", [this](std::stop_token st) { savedPeersLoop(st); });
  spawn("monitors", [this](std::stop_token st) { pollMonitors(st); });
  spawn("clipboard", [this](std::stop_token st) { clipLoop(st); });
  spawn("update", [this](std::stop_token st) { updateLoop(st); });
  if (o_.LazyPaste) {
    ctrl_->SetLocalKeyFilter(
        [this](const input::Key& key, bool ctrl, bool meta) { return pasteKeyDown(key, ctrl, meta); });
  }
  if (o_.ButtonDown && o_.ReleaseButton) spawn("button watch", [this](std::stop_token st) { buttonWatch(st); });
  spawn("drag ready", [this](std::stop_token st) { watchDragReady(st); });
  spawn("transfer clean-up", [this](std::stop_token) { cleanTransfers(); });
  spawn("events", [this](std::stop_token st) { printEvents(st); });
  spawn("keep awake", [this](std::stop_token st) { keepAwake(st); });
  spawn("auto start", [this](std::stop_token) { defaultAutoStart(); });
  // A window-mode run keeps the recent console lines for the window.
  if (o_.GUI) {
    ui::SetTap([acts = acts_](std::string_view line) {
      if (auto entry = activityOf(line, i18n::Current().Code() == "ko")) acts->add(entry->first, entry->second);
    });
  }
  printBanner();
  updateTitle();
  startConsole(tasks_.Token());
  spawn("hooks", [this](std::stop_token st) { runHooks(st); });
  spawn("hook watchdog", [this](std::stop_token st) { watchHooks(st); });
  spawn("trust", [this](std::stop_token st) { watchTrust(st); });
  if (!o_.Join.empty()) {
    spawn("join", [this, address = o_.Join](std::stop_token st) { join(st, address); });
  }
}

base::Result<void> Node::Wait(std::stop_token ctx) {
  while (sleepCtx(ctx, std::chrono::hours(1))) {
  }
  std::vector<LinkRef> said;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    for (auto& [_, l] : links_) {
      if (l->queueFarewell(kByeQuit)) said.push_back(l);
    }
  }
  base::SleepCtx({}, o_.Timing.bye_wait);
  // Closing a connection whose farewell is still queued, or not yet read by
  // the peer while the peer's own frames wait unread here (the close then
  // resets the connection), would lose the farewell. A peer that read it ends
  // its link, and that close ends ours: give that a moment more.
  const auto until = std::chrono::steady_clock::now() + o_.Timing.bye_flush;
  for (const auto& l : said) {
    while (!l->isDone() && std::chrono::steady_clock::now() < until) {
      base::SleepCtx({}, std::chrono::milliseconds(5));
    }
  }
  {
    std::lock_guard lock(mu_);
    for (auto& [_, l] : links_) l->close();
  }
  done_.Close();
  return {};
}

}  // namespace app
