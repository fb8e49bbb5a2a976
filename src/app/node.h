// The running node: the owner of the Controller, the settings view and the
// components that do the node's work. Each component owns its state and its
// lock, and reaches back into the node only through the narrow interface it
// was built with; the node implements those interfaces by handing each call
// to the component that answers it.
//
// app::Start builds it and starts every long-lived task on the node's task
// group (linked to the run's stop token); Node::Wait blocks until the run is
// cancelled, says goodbye to every peer and closes the links. The destructor
// stops and joins every task that is still running, so a Node never leaves a
// thread behind.
//
// Threads: every member may be called from any task.
// Lock order: the pairing, dialler and console locks are leaves, taken alone,
// and so are the locks of the page's server, the updater and the installer.
// The link table lock comes before the Config lock and the Controller lock,
// which come before a Receiver lock. Clipboard sharing, the file batches and
// the file drags take only leaf locks of their own; the paste lock is taken
// after the Controller's lock and alone otherwise (their headers say more).
// No lock of the node is held while a connection is written or a settings
// change is saved.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "app/arrange/arranger.h"
#include "app/batches/file_batches.h"
#include "app/clip/clip_sharing.h"
#include "app/clip/paste.h"
#include "app/console/console.h"
#include "app/dial/dialler.h"
#include "app/drag/file_drags.h"
#include "app/files/fetches.h"
#include "app/files/offers.h"
#include "app/files/placing.h"
#include "app/files/staging.h"
#include "app/files/transfers.h"
#include "app/health/capture_health.h"
#include "app/health/hotkey_setting.h"
#include "app/health/monitor_poller.h"
#include "app/installer/installer.h"
#include "app/link/link_table.h"
#include "app/page/activity.h"
#include "app/page/page_server.h"
#include "app/pairing/pairing.h"
#include "app/power/power_off.h"
#include "app/progs/programs.h"
#include "app/settings/node_options.h"
#include "app/settings/node_settings.h"
#include "app/updates/updater.h"
#include "app/webport/web_server.h"
#include "base/error.h"
#include "base/queue.h"
#include "base/task.h"
#include "core/controller.h"

namespace app {

class LinkSide;

// Fills a missing id, port, pairing code and group of a settings record.
void EnsureIdentity(config::Config& c);
class Node {
 public:
  ~Node();
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  // Blocks until the run is cancelled, then queues the farewell on every
  // link, waits, closes every link and returns. Always succeeds.
  base::Result<void> Wait(std::stop_token ctx);
  // The stop has completed (Node::Wait returned).
  bool Done() const { return done_.Closed(); }

  const std::string& ID() const { return id_; }
  // The TCP port the peer listener got.
  int Port() const { return port_; }
  int64_t Started() const { return started_; }
  const Options& Opts() const { return o_; }
  const std::shared_ptr<config::Config>& Cfg() const { return o_.Config; }
  core::Controller& Ctrl() { return *ctrl_; }

  // ---- The components
  NodeSettings& Settings() { return *settings_; }
  LinkTable& Links() { return *links_; }
  Dialler& Dial() { return *dial_; }
  Pairing& Pair() { return *pair_; }
  CaptureHealth& Health() { return *health_; }
  HotkeySetting& Hotkey() { return *hotkey_; }
  MonitorPoller& Monitors() { return *monitors_; }
  Console& Terminal() { return *console_; }
  // The program files served to other systems and fetched from peers.
  Programs& Progs() { return *programs_; }
  WebServer& Web() { return *web_; }
  // Clipboard sharing, paste interception, file drags and file batches.
  ClipSharing& Clip() { return *clip_; }
  PasteInterception& Paste() { return *paste_; }
  FileDrags& Drags() { return *drags_; }
  FileBatches& Batches() { return *batches_; }
  // The page's server with its API, state document and uploads.
  PageServer& Page() { return *page_; }
  Updater& Updates() { return *upd_; }
  Installer& Install() { return *installer_; }
  PowerTogether& Power() { return *power_; }
  Arranger& Arrange() { return *arrange_; }

  // ---- The user's switches
  void SetKeepAwake(bool on);
  bool KeepAwakeOn() const { return keep_awake_.load(); }
  // Whether other computers may control this one (for this run).
  void SetAllowRemote(bool on) { allow_remote_.store(on); }
  // The user places a peer: saved as chosen by the user, applied to the
  // Controller and told to the peer. False when no remote of that name is
  // known (the place is saved all the same).
  bool SetPlace(const std::string& peer_name, geom::Place place);
  // The user blocks or unblocks entering a peer.
  void SetBlocked(const std::string& peer_name, bool on);

  // ---- The node's own work
  // This node's introduction to a peer of that name.
  proto::Intro Intro(const std::string& peer_name);
  // One event of the Controller.
  void HandleEvent(const core::Event& ev);
  // One tick of the keep-awake loop.
  void AwakeTick();
  void PrintStatus();
  std::vector<std::string> LayoutPicture();
  void UpdateTitle();
  std::vector<Activity> ActivitySince(int64_t seq) const { return acts_->Since(seq); }
  // The time of the last injected event (Unix nanoseconds, 0: none).
  int64_t LastInject() const { return last_inject_.load(); }

  // ---- File batches
  const Staging& Stage() const { return *staging_; }

  // Starts `fn` on the node's task group; a failed start is a debug line.
  bool Spawn(std::string name, std::function<void(std::stop_token)> fn);

 private:
  friend base::Result<std::unique_ptr<Node>> Start(std::stop_token ctx, Options o);
  Node(std::stop_token ctx, Options o);
  // The Start steps after the node record is made.
  base::Result<void> start();
  void startTasks();
  netx::Announce announce();
  // The updater and what it asks of the node and the page.
  void makeUpdater();

  // Links: a finished handshake becomes a running link.
  void runLink(std::stop_token ctx, std::shared_ptr<netx::Conn> conn, const proto::Intro& peer, bool dialer,
               geom::Place place);
  // What this node can do, told to every peer at the start of a link and
  // when it changes.
  proto::Info capsInfo();
  std::string offerPurposes();
  void printEvents(std::stop_token ctx);
  void keepAwake(std::stop_token ctx);
  // The stuck-button watch, on a task of its own; started only when the
  // desktop can release the left button.
  void buttonWatch(std::stop_token stop);
  void printBanner();
  void printConnected(const proto::Intro& peer, geom::Place place, bool undecided);
  std::string sideCmd(const std::string& peer_name, std::string_view side_word);
  bool canServe(std::string_view os);
  void wakeFor(const std::string& shown);
  void openTaskManager(const std::string& peer);

  // What the components reach back for (node_hosts.cpp).
  class Hosts;
  DialHost& dialHost();
  PairingHost& pairingHost();
  WebHost& webHost();
  ConsoleHost& consoleHost();
  void onInfo(Link& l, const proto::Info& info);
  void afterDial(std::stop_token ctx, std::shared_ptr<netx::Conn> conn, const proto::Intro& welcome,
                 const std::string& address);
  JoinCommands joinCommandsAt(std::string_view host);
  // Whether the computer at `ip` runs the program: (its peer id, linked).
  std::pair<std::string, bool> runningAt(const std::string& ip);

  Options o_;
  std::string id_;
  int64_t started_ = 0;
  int port_ = 0;

  // The user's switches, read by links and loops.
  std::atomic<bool> allow_remote_{true};
  std::atomic<bool> keep_awake_{false};
  std::atomic<int64_t> last_inject_{0};  // noted by the injector
  std::atomic<int64_t> woke_at_{0};      // the last display wake a peer asked for
  std::atomic<bool> auto_hidden_{false};

  // The staging area of file batches, handed to the components that stage.
  std::unique_ptr<Staging> staging_;
  std::unique_ptr<Programs> programs_;  // uses staging_

  std::unique_ptr<Hosts> hosts_;
  std::unique_ptr<core::Controller> ctrl_;
  std::unique_ptr<NodeSettings> settings_;
  std::unique_ptr<LinkTable> links_;
  std::unique_ptr<Dialler> dial_;
  std::unique_ptr<Pairing> pair_;
  std::unique_ptr<CaptureHealth> health_;
  std::unique_ptr<HotkeySetting> hotkey_;
  std::unique_ptr<MonitorPoller> monitors_;
  std::unique_ptr<Console> console_;
  std::unique_ptr<WebServer> web_;
  std::unique_ptr<Updater> upd_;
  // The sharing components; their gates are closed first when the node goes.
  std::unique_ptr<FileBatches> batches_;
  std::unique_ptr<ClipSharing> clip_;
  std::unique_ptr<PasteInterception> paste_;
  std::unique_ptr<FileDrags> drags_;
  std::unique_ptr<LinkSide> link_side_;  // what the links report
  std::unique_ptr<Installer> installer_;
  std::unique_ptr<PowerTogether> power_;
  std::unique_ptr<Arranger> arrange_;
  // What the page changes through the node (start.cpp), and the page.
  std::unique_ptr<PageActions> page_actions_;
  std::unique_ptr<PageServer> page_;
  // The activity log (its own lock, a leaf); shared with the console tap,
  // which may still run on the printing thread while the node goes away.
  std::shared_ptr<ActivityLog> acts_ = std::make_shared<ActivityLog>();

  base::Queue<bool> done_{0};  // closed when the stop is complete
  // Every task but the links', tied to the run. Last member: stopped and
  // joined first, while everything it touches lives.
  base::TaskGroup tasks_;
};

// Builds and starts the node. An error means nothing was started that
// outlives the call.
[[nodiscard]] base::Result<std::unique_ptr<Node>> Start(std::stop_token ctx, Options o);
// Start, then Wait.
[[nodiscard]] base::Result<void> Run(std::stop_token ctx, Options o);

}  // namespace app
