// The running node: the owner of the Controller, the settings view and the
// components that do the node's work. Each component owns its state and its
// lock and reaches back only through the narrow interface it was built with.
//
// app::Start builds it and starts every long-lived task on the node's task
// group (linked to the run's stop token); Node::Wait blocks until the run is
// cancelled, says goodbye to every peer and closes the links. The destructor
// stops and joins every task still running: a Node leaves no thread behind.
//
// Threads: every member may be called from any task.
// Lock order: the pairing, dialler, console, page server, updater and
// installer locks are leaves, taken alone. The link table lock comes before
// the Config and Controller locks, which come before a Receiver lock.
// Clipboard sharing, the file batches and the file drags take only leaf
// locks; the paste lock is taken after the Controller's and alone otherwise.
// Keeping awake, the status lines and the introduction have no lock of their
// own and never nest the locks they take.
// No node lock is held while a connection is written or a settings change is
// saved.
// The whole lock order of the node is in docs/locks.md.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "app/node_parts.h"
#include "base/queue.h"
#include "base/task.h"

namespace app {

// Fills a missing id, port, pairing code and group of a settings record.
void EnsureIdentity(config::Config& c);

class Node : private NodeParts {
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
  const settings::Options& Opts() const { return o_; }
  const std::shared_ptr<config::Config>& Cfg() const { return o_.Config; }
  core::Controller& Ctrl() { return *ctrl_; }

  // ---- The components
  settings::NodeSettings& Settings() { return *settings_; }
  link::LinkTable& Links() { return *links_; }
  dial::Dialler& Dial() { return *dial_; }
  pairing::Pairing& Pair() { return *pair_; }
  health::CaptureHealth& Health() { return *health_; }
  health::HotkeySetting& Hotkey() { return *hotkey_; }
  health::MonitorPoller& Monitors() { return *monitors_; }
  console::Console& Terminal() { return *console_; }
  // The program files served to other systems and fetched from peers.
  progs::Programs& Progs() { return *programs_; }
  webport::WebServer& Web() { return *web_; }
  // Clipboard sharing, paste interception, file drags and file batches.
  clip::ClipSharing& Clip() { return *clip_; }
  clip::PasteInterception& Paste() { return *paste_; }
  drag::FileDrags& Drags() { return *drags_; }
  batches::FileBatches& Batches() { return *batches_; }
  // The page's server with its API, state document and uploads.
  page::PageServer& Page() { return *page_; }
  updates::Updater& Updates() { return *upd_; }
  installer::Installer& Install() { return *installer_; }
  power::PowerTogether& Power() { return *power_; }
  arrange::Arranger& Arrange() { return *arrange_; }
  // What this node tells peers about itself.
  intro::SelfIntro& Self() { return *intro_; }
  // Keeping this computer, its display and its peers awake.
  awake::KeepAwake& Awake() { return *awake_; }
  // The banner, the status report, the layout picture and the title.
  status::StatusLines& Status() { return *status_; }
  // The recent console lines a window-mode run keeps.
  const page::ActivityLog& Activities() const { return *acts_; }

  // ---- The user's switches
  // Whether other computers may control this one (for this run).
  void SetAllowRemote(bool on) { allow_remote_.store(on); }
  // The user places a peer: saved as chosen by the user, applied to the
  // Controller and told to the peer. False when no remote of that name is
  // known (the place is saved all the same).
  bool SetPlace(const std::string& peer_name, geom::Place place);
  // The user blocks or unblocks entering a peer.
  void SetBlocked(const std::string& peer_name, bool on);

  // ---- The node's own work
  // One event of the Controller.
  void HandleEvent(const core::Event& ev);
  // The time of the last injected event (Unix nanoseconds, 0: none).
  int64_t LastInject() const { return last_inject_.load(); }

  // Starts `fn` on the node's task group; a failed start is a debug line.
  bool Spawn(std::string name, std::function<void(std::stop_token)> fn);

 private:
  friend base::Result<std::unique_ptr<Node>> Start(std::stop_token ctx, settings::Options o);
  Node(std::stop_token ctx, settings::Options o);
  // The Start steps after the node record is made.
  base::Result<void> start();
  void startTasks();
  netx::Announce announce();
  // The updater and what it asks of the node and the page.
  void makeUpdater();

  // Links: a finished handshake becomes a running link.
  void runLink(std::stop_token ctx, std::shared_ptr<netx::Conn> conn, const proto::Intro& peer, bool dialer,
               geom::Place place);
  void printEvents(std::stop_token ctx);

  // What the components reach back for (node_hosts.cpp).
  class Hosts;
  dial::DialHost& dialHost();
  pairing::PairingHost& pairingHost();
  console::ConsoleHost& consoleHost();
  void onInfo(link::Link& l, const proto::Info& info);
  void afterDial(std::stop_token ctx, std::shared_ptr<netx::Conn> conn, const proto::Intro& welcome,
                 const std::string& address);
  settings::JoinCommands joinCommandsAt(std::string_view host);
  // Whether the computer at `ip` runs the program: (its peer id, linked).
  std::pair<std::string, bool> runningAt(const std::string& ip);

  std::unique_ptr<Hosts> hosts_;
  // The activity log (its own lock, a leaf); shared with the console tap,
  // which may still run on the printing thread while the node goes away.
  std::shared_ptr<page::ActivityLog> acts_ = std::make_shared<page::ActivityLog>();

  base::Queue<bool> done_{0};  // closed when the stop is complete
  // Every task but the links', tied to the run. Last member: stopped and
  // joined first, while everything it touches lives.
  base::TaskGroup tasks_;
};

// Builds and starts the node. An error means nothing was started that
// outlives the call.
[[nodiscard]] base::Result<std::unique_ptr<Node>> Start(std::stop_token ctx, settings::Options o);
// Start, then Wait.
[[nodiscard]] base::Result<void> Run(std::stop_token ctx, settings::Options o);

}  // namespace app
