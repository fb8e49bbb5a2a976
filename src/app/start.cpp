// Start-up and stop of the node.
#include <chrono>
#include <memory>

#include "app/health/stuck_button.h"
#include "app/link/link_messages.h"
#include "app/link_side.h"
#include "app/node.h"
#include "app/settings/texts.h"
#include "app/tracking_injector.h"
#include "app/updates/quiet.h"
#include "app/web_side.h"
#include "base/format.h"
#include "base/memory.h"
#include "base/try.h"
#include "i18n/i18n.h"
#include "netx/codes.h"
#include "netx/discovery.h"
#include "netx/netx_errors.h"
#include "term/term.h"
#include "update/release.h"

namespace app {

namespace {

// The page's switches and file sends, answered by the node today.
class NodePageActions final : public page::PageActions {
 public:
  explicit NodePageActions(Node& n) : n_(n) {}
  bool SetPlace(const std::string& peer_name, geom::Place place) override { return n_.SetPlace(peer_name, place); }
  void SetBlocked(const std::string& peer_name, bool on) override { n_.SetBlocked(peer_name, on); }
  bool ClipShareOn() override { return n_.Clip().ShareOn(); }
  void SetClipShare(bool on) override { n_.Clip().SetShare(on); }
  bool DragOn() override { return n_.Drags().On(); }
  void SetDragFiles(bool on) override {
    settings::ReportSave(n_.Cfg()->Update([&](config::Config& c) { c.drag_files = on; }));
    n_.Drags().SetOn(on);
  }
  bool KeepAwakeOn() override { return n_.Awake().On(); }
  void SetKeepAwake(bool on) override { n_.Awake().Set(on); }
  base::Result<void> SendFiles(const std::string& peer_id, const std::vector<std::string>& paths,
                               std::string_view purpose) override {
    return n_.Batches().SendFiles(peer_id, paths, purpose);
  }

 private:
  Node& n_;
};

}  // namespace

void EnsureIdentity(config::Config& c) {
  if (c.id.empty()) c.id = config::NewID();
  if (c.port == 0) c.port = 24850;
  if (!netx::IsCode(c.pair_code)) c.pair_code = netx::GenerateCode();
  if (c.group_id.empty() || c.group_key.empty()) {
    c.group_id = config::NewID();
    c.group_key = netx::GenerateKey();
  }
}

base::Result<std::unique_ptr<Node>> Start(std::stop_token ctx, settings::Options o) {
  // What a peer's refused or dropped messages held goes back to the system.
  base::KeepLargeBuffersOffTheHeap();
  std::unique_ptr<Node> n(new Node(ctx, std::move(o)));
  TRY(n->start());
  return n;
}

base::Result<void> Run(std::stop_token ctx, settings::Options o) {
  auto n = TRY(Start(ctx, std::move(o)));
  return n->Wait(ctx);
}

base::Result<void> Node::start() {
  started_ = settings::UnixNow();
  if (!o_.Config) o_.Config = std::make_shared<config::Config>();
  // Without a desktop the node runs on one that offers nothing, so no part
  // of it needs to ask whether there is one.
  if (!o_.Desk) o_.Desk = std::make_shared<desktop::Desktop>();

  // The injector notes every injection; an empty OS word is "unknown".
  std::shared_ptr<input::Injector> inner = o_.Injector;
  const bool injects = inner != nullptr;
  if (!inner) inner = std::make_shared<NullInjector>();
  o_.Injector = std::make_shared<TrackingInjector>(std::move(inner), last_inject_);
  if (o_.OS.empty()) o_.OS = "unknown";

  // Identity, saved at every start.
  settings::ReportSave(o_.Config->Update(EnsureIdentity));
  bool cursor_key = true, control_others = true, allow_remote = true, clip_share = true, drag_files = true;
  bool keep_peers_awake = false, keep_awake_set = false;
  int64_t port = 0;
  o_.Config->Read([&](const config::Config& c) {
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
  const bool one_time = o_.OneTime || o_.SelfPath.find("KestrelPass-once") != std::string::npos;
  settings_ = std::make_unique<settings::NodeSettings>(o_.Config, id_, one_time);

  // The Controller over the monitors that have an area; without a capture,
  // a screen that neither captures nor warps.
  geom::Desktop local = o_.Desk->Monitors().Valid();
  ctrl_ = core::NewController(core::NewCaptureScreen(o_.Capture), local);
  ctrl_->SetKeyTrace([](std::string_view format, std::span<const base::FmtArg> args) {
    term::push("[debug] " + base::Vsprintf(format, args), true, true);
  });

  // The platform asks the Controller for its crossing edges.
  if (o_.Capture) {
    core::Controller* ctrl = ctrl_.get();
    o_.Capture->SetEdgeSource([ctrl] { return ctrl->CrossEdges(); });
  }

  links_ = std::make_unique<link::LinkTable>(id_);
  // The desktop outlives every component and task of the run (the Options
  // hold it): each component is handed only the groups of its operations
  // that it uses.
  desktop::Desktop& desk = *o_.Desk;
  desktop::UserFolders* folders = &desk;
  staging_ = std::make_unique<files::Staging>(
      o_.TransferDir,
      [folders](const std::string& folder) {
        const std::optional<uint64_t> free = folders->DiskFree(folder);
        return std::pair<uint64_t, bool>{free.value_or(0), free.has_value()};
      },
      [folders] { return folders->DownloadsDir(); });
  // Before any link or page can stage a batch: what earlier runs left is set
  // aside at once, and removed by the clean-up task below.
  staging_->SetAsideEarlierTransfers();
  progs::Programs::Options po;
  po.os = o_.OS;
  po.arch = o_.Arch;
  po.version = o_.Version;
  po.self_path = o_.SelfPath;
  po.files_dir = o_.FilesDir;
  programs_ = std::make_unique<progs::Programs>(std::move(po), *staging_);
  hotkey_ = std::make_unique<health::HotkeySetting>(o_, *settings_, *ctrl_);
  health_ = std::make_unique<health::CaptureHealth>(o_, desk, desk, *ctrl_, *links_, allow_remote_, last_inject_);
  monitors_ = std::make_unique<health::MonitorPoller>(o_, desk, desk, *ctrl_, *links_);
  // Sharing: file batches, the clipboard, the paste and drags, and what the
  // links report to them.
  batches_ = std::make_unique<batches::FileBatches>(o_, desk, *links_, *staging_, tasks_);
  clip_ = std::make_unique<clip::ClipSharing>(
      o_, o_.Desk, *links_, *batches_, tasks_, [this] { return intro_->Caps(); }, clip_share);
  paste_ =
      std::make_unique<clip::PasteInterception>(o_, desk, desk, *ctrl_, *links_, *clip_, *batches_, tasks_, injects);
  drags_ = std::make_unique<drag::FileDrags>(
      o_, desk, desk, *ctrl_, *links_, *batches_, *staging_, allow_remote_, [this] { return intro_->Caps(); },
      drag_files);
  // What this node tells peers about itself; the sharing components ask it
  // for the capabilities they tell when they change.
  intro_ = std::make_unique<intro::SelfIntro>(intro::SelfIntro::Parts{.o = o_,
                                                                      .screens = desk,
                                                                      .mover = desk,
                                                                      .permission = desk,
                                                                      .id = id_,
                                                                      .port = port_,
                                                                      .started = started_,
                                                                      .allow_remote = allow_remote_,
                                                                      .settings = *settings_,
                                                                      .clip = *clip_,
                                                                      .drags = *drags_});
  link_side_ = std::make_unique<LinkSide>(
      o_, desk, desk, allow_remote_, *settings_, *clip_, *paste_, *drags_, *batches_,
      LinkSide::NodeCalls{.info = [this](link::Link& l, const proto::Info& info) { onInfo(l, info); }});
  installer_ = std::make_unique<installer::Installer>(o_, tasks_);
  power_ = std::make_unique<power::PowerTogether>(o_, desk, *settings_, *links_);
  arrange_ = std::make_unique<arrange::Arranger>(
      arrange::Arranger::Parts{desk, desk, id_, *links_, *ctrl_, *monitors_, allow_remote_, tasks_});

  // The user's switches.
  ctrl_->SetCursorKey(cursor_key);
  hotkey_->Apply();
  ctrl_->SetEnabled(control_others);
  if (desk.LazyPaste()) {
    ctrl_->SetLocalKeyFilter([paste = paste_.get()](const input::Key& key, bool ctrl, bool meta) {
      return paste->KeyDown(key, ctrl, meta);
    });
  }
  allow_remote_.store(allow_remote);
  // Peers are kept awake when the user said so; a one-time run does it
  // unless the user said no.
  awake_ = std::make_unique<awake::KeepAwake>(
      awake::KeepAwake::Parts{desk, desk, o_.Timing, *settings_, *ctrl_, *links_, allow_remote_, tasks_},
      keep_peers_awake || (!keep_awake_set && one_time));
  drags_->Apply();

  auto tls = netx::NewServerTLSConfig();
  if (!tls) return base::Fail(i18n::Errf("암호화 준비 실패: %w", tls.error()));

  const int want = o_.ListenPort ? *o_.ListenPort : static_cast<int>(port);
  auto listener = netx::Listener::Listen(o_.ListenHost, static_cast<uint16_t>(want));
  if (!listener) {
    return base::Fail(i18n::Errf("%d번 포트를 열 수 없습니다. KestrelPass가 이미 실행 중인지 확인하세요 (%v)", want,
                                 listener.error()));
  }
  port_ = listener->Port();
  dial_ = std::make_unique<dial::Dialler>(o_, *settings_, *links_, dialHost(), id_, started_);
  console_ = std::make_unique<console::Console>(consoleHost(), o_, desk, desk, *settings_, *ctrl_, *dial_, o_.Stdin);
  status_ = std::make_unique<status::StatusLines>(
      status::StatusLines::Parts{.o = o_,
                                 .screens = desk,
                                 .clipboard = desk,
                                 .permission = desk,
                                 .title = desk,
                                 .settings = *settings_,
                                 .ctrl = *ctrl_,
                                 .links = *links_,
                                 .health = *health_,
                                 .hotkey = *hotkey_,
                                 .clip = *clip_,
                                 .join_commands_at = [this](std::string_view host) { return joinCommandsAt(host); }});
  webport::WebTiming web_timing;
  web_timing.deadline = o_.Timing.web_deadline;
  web_timing.bad_code = o_.Timing.web_bad_code;
  web_timing.keep_alive = o_.NetTiming.keep_alive;
  web_side_ = std::make_unique<WebSide>(
      o_, port_, *settings_, *programs_, *clip_, *ctrl_,
      WebSide::NodeCalls{
          .spawn = [this](std::string name,
                          std::function<void(std::stop_token)> fn) { return Spawn(std::move(name), std::move(fn)); },
          .join_commands_at = [this](std::string_view host) { return joinCommandsAt(host); },
          .running_at = [this](const std::string& ip) { return runningAt(ip); },
          .linked_name_at =
              [this](const std::string& ip) {
                for (const link::LinkRef& l : links_->All()) {
                  if (l->Peer().IP() == ip) return l->Peer().Name();
                }
                return std::string();
              },
          .set_place = [this](const std::string& peer_name, geom::Place place) { return SetPlace(peer_name, place); },
      });
  web_ = std::make_unique<webport::WebServer>(*web_side_, o_.Clock ? *o_.Clock : base::RealClock(), web_timing);
  pair_ =
      std::make_unique<pairing::Pairing>(o_, *settings_, *links_, *dial_, *console_, *web_, pairingHost(), id_, *tls);
  web_side_->Attach(*web_, *pair_);
  // Before any task starts: the dialler asks codes through pairing.
  dial_->SetCodeAsker(*pair_);
  makeUpdater();
  page_actions_ = std::make_unique<NodePageActions>(*this);
  page_ = std::make_unique<page::PageServer>(page::PageServer::Parts{.o = o_,
                                                                     .screens = desk,
                                                                     .mover = desk,
                                                                     .clipboard = desk,
                                                                     .drag = desk,
                                                                     .permission = desk,
                                                                     .browser = desk,
                                                                     .id = id_,
                                                                     .peer_port = port_,
                                                                     .settings = *settings_,
                                                                     .links = *links_,
                                                                     .dial = *dial_,
                                                                     .pair = *pair_,
                                                                     .ctrl = *ctrl_,
                                                                     .health = *health_,
                                                                     .hotkey = *hotkey_,
                                                                     .web = *web_,
                                                                     .updates = *upd_,
                                                                     .installer = *installer_,
                                                                     .power = *power_,
                                                                     .arrange = *arrange_,
                                                                     .transfers = batches_->Rows(),
                                                                     .staging = *staging_,
                                                                     .activity = *acts_,
                                                                     .allow_remote = allow_remote_,
                                                                     .actions = *page_actions_,
                                                                     .tasks = tasks_});
  if (o_.Ready) {
    const std::string host = o_.ListenHost.find(':') != std::string::npos ? "[" + o_.ListenHost + "]" : o_.ListenHost;
    o_.Ready->Send(host + ":" + std::to_string(port_), {});
  }

  auto shared_listener = std::make_shared<netx::Listener>(std::move(*listener));
  auto accepting = tasks_.Go("accept", [this, shared_listener](std::stop_token stop) {
    // The listener closes when this loop ends, which the run's end brings.
    pair_->AcceptLoop(stop, *shared_listener);
  });
  if (!accepting) {
    // A stop that came while the node was starting ends the run as any
    // stop does, with its farewell; only a task that could not start fails.
    if (tasks_.Token().stop_requested()) return {};
    return base::Fail(accepting.error());
  }
  startTasks();
  return {};
}

void Node::startTasks() {
  web_->StartWeb(o_.WebPort, o_.ListenHost);
  if (o_.DiscoveryPort > 0) {
    Spawn("discovery responder", [this](std::stop_token st) {
      auto served = netx::ServeDiscovery(st, o_.DiscoveryPort, [this] { return announce(); });
      if (!served) term::Printf("⚠ 자동 검색을 켤 수 없습니다(%v).", served.error());
    });
    Spawn("discovery", [this](std::stop_token st) { dial_->DiscoveryLoop(st); });
  }
  Spawn("saved peers", [this](std::stop_token st) { dial_->SavedPeersLoop(st); });
  if (o_.Desk->CanListMonitors()) Spawn("monitors", [this](std::stop_token st) { monitors_->Run(st); });
  drags_->Start();
  Spawn("events", [this](std::stop_token st) { printEvents(st); });
  clip_->Start();
  Spawn("transfer clean-up", [this](std::stop_token) { staging_->Clean(); });
  Spawn("keep awake", [this](std::stop_token st) { awake_->Run(st); });
  Spawn("update", [this](std::stop_token st) { upd_->Run(st); });
  // A window-mode run keeps the recent console lines for the window.
  if (o_.GUI) {
    term::SetTap([acts = acts_](std::string_view line) {
      if (auto entry = page::ActivityOf(line, i18n::Current().Code() == "ko")) acts->Add(entry->first, entry->second);
    });
  }
  status_->PrintBanner();
  status_->UpdateTitle();
  console_->Start(tasks_.Token());
  if (o_.Capture) Spawn("hooks", [this](std::stop_token st) { health_->Run(st); });
  if (o_.Desk->CanReadCursor()) Spawn("hook watchdog", [this](std::stop_token st) { health_->Watch(st); });
  if (o_.Desk->CanAskTrust()) Spawn("trust", [this](std::stop_token st) { health_->WatchTrust(st); });
  if (o_.Desk->CanReleaseButton()) {
    Spawn("button watch", [this](std::stop_token st) { health::StuckButton(*o_.Desk, *ctrl_, *links_).Run(st); });
  }
  if (!o_.Join.empty()) {
    Spawn("join", [this, address = o_.Join](std::stop_token st) { dial_->Join(st, address); });
  }
}

// The updater: what it is given at start. The page it asks about is made
// right after it, before any task that could ask.
void Node::makeUpdater() {
  updates::UpdaterSetup s;
  s.config = o_.Config;
  s.version = o_.Version;
  s.full_version = o_.Build.empty() ? o_.Version : o_.Build;
  s.self_path = o_.SelfPath;
  s.gui = o_.GUI;
  s.updates = o_.Updates;
  s.update_args = o_.UpdateArgs;
  s.source = o_.UpdateSource.url.empty() ? update::BuiltIn() : o_.UpdateSource;
  s.download_page = update::DownloadPage();
  s.one_time = [this] { return page_->OneTime(); };
  s.quiet = [this](base::Duration idle) {
    auto idle_time = [desk = o_.Desk.get()] {
      const std::optional<base::Duration> idle = desk->IdleTime();
      return std::pair<base::Duration, bool>{idle.value_or(base::Duration::zero()), idle.has_value()};
    };
    return updates::QuietFor(updates::QuietSources{*ctrl_, *links_, batches_->Rows(), last_inject_, idle_time}, idle);
  };
  s.quit = o_.Quit;
  s.hide_window = o_.HideWindow;
  s.page_open = [this] { return page_->PageOpen(); };
  s.open_url = [desk = o_.Desk.get()](const std::string& url) { desk->OpenURL(url); };
  s.set_relaunch = [this](const std::string& path) { installer_->SetRelaunch(path); };
  s.spawn = [this](std::string name, std::function<void(std::stop_token)> fn) {
    return Spawn(std::move(name), std::move(fn));
  };
  upd_ = std::make_unique<updates::Updater>(std::move(s));
}

netx::Announce Node::announce() {
  netx::Announce a;
  a.id = id_;
  a.port = port_;
  a.version = o_.Version;
  a.os = o_.OS;
  a.started = started_;
  o_.Config->Read([&](const config::Config& c) {
    a.name = c.name;
    a.group = c.group_id;
  });
  return a;
}

base::Result<void> Node::Wait(std::stop_token ctx) {
  while (settings::SleepCtx(ctx, std::chrono::hours(1))) {
  }
  // A run that installed itself hands its links over to the installed copy,
  // which comes back at once with the same id: the peers hear a replaced
  // link, which ends quietly, not a computer that quit.
  const std::vector<link::LinkRef> said = links_->Stop(installer_->HandsOver() ? link::kByeReplaced : link::kByeQuit);
  base::SleepCtx({}, o_.Timing.bye_wait);
  // Closing a connection whose farewell is still queued, or not yet read by
  // the peer while the peer's own frames wait unread here (the close then
  // resets the connection), would lose the farewell. A peer that read it ends
  // its link, and that close ends ours: give that a moment more.
  const auto until = std::chrono::steady_clock::now() + o_.Timing.bye_flush;
  for (const auto& l : said) {
    while (!l->IsDone() && std::chrono::steady_clock::now() < until) {
      base::SleepCtx({}, std::chrono::milliseconds(5));
    }
  }
  links_->CloseAll();
  done_.Close();
  return {};
}

}  // namespace app
