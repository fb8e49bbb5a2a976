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
// which come before a Receiver lock. No lock of the node is held while a
// connection is written or a settings change is saved.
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
#include "app/clip_task.h"
#include "app/console/console.h"
#include "app/dial/dialler.h"
#include "app/files/fetches.h"
#include "app/files/offers.h"
#include "app/files/placing.h"
#include "app/files/staging.h"
#include "app/files/transfers.h"
#include "app/health/capture_health.h"
#include "app/health/hotkey_setting.h"
#include "app/health/monitor_poller.h"
#include "app/installer/installer.h"
#include "app/lazy_files.h"
#include "app/link/link_table.h"
#include "app/page/activity.h"
#include "app/page/page_server.h"
#include "app/pairing/pairing.h"
#include "app/power/power_off.h"
#include "app/progs/programs.h"
#include "app/settings/node_options.h"
#include "app/settings/node_settings.h"
#include "app/updates/updater.h"
#include "app/web/web_server.h"
#include "base/error.h"
#include "base/queue.h"
#include "base/task.h"
#include "core/controller.h"

namespace app {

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
  // The page's server with its API, state document and uploads.
  PageServer& Page() { return *page_; }
  Updater& Updates() { return *upd_; }
  Installer& Install() { return *installer_; }
  PowerTogether& Power() { return *power_; }
  Arranger& Arrange() { return *arrange_; }

  // ---- The user's switches
  void SetKeepAwake(bool on);
  bool KeepAwakeOn() const { return keep_awake_.load(); }
  // Clipboard sharing on or off (stored, then told to every peer).
  void SetClipShare(bool on);
  bool ClipShareOn() const { return clip_share_.load(); }
  // Dragging files across the edges on or off (stored, applied and told to
  // every peer); on only where this computer can drag.
  void SetDragFiles(bool on);
  bool DragOn() const { return dragOnNow(); }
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

  // ---- File batches (node_files.cpp)
  // Sends the files and folders at `paths` to the linked peer as one batch
  // for `purpose` ("save", "clip" or "drag"); blocks until the peer's
  // verdict. Errors are translated texts for the user.
  [[nodiscard]] base::Result<void> SendFiles(const std::string& peer_id, const std::vector<std::string>& paths,
                                             std::string_view purpose);
  // The batches being sent or received, oldest first (the page's "transfers").
  std::vector<UiTransfer> TransferList() const { return transfers_.List(); }
  const Staging& Stage() const { return *staging_; }

  // ---- Clipboard sharing and offers (clip_task.cpp, node_clip.cpp)
  // Text a peer copied, for this computer's clipboard; never waits.
  void ReceiveClip(const std::string& peer, const std::string& text);
  // Files a peer sent for the clipboard; waits at most 2 s for room.
  void ReceiveClipFiles(const std::string& peer, const std::vector<std::string>& paths, const std::string& name);
  // Some live peer shares its clipboard.
  bool AnyClipPeer();
  // Queues one text on every peer that shares its clipboard; answers the
  // number of peers that took it. Called by the clipboard task only.
  int SendClip(const std::string& text);
  // The pointer went to this peer, or it stopped controlling this computer:
  // the files copied here are handed to it.
  void FlushClip(const std::string& peer_id);
  // Sends the files to the peer at once, or only offers them when the batch
  // is large and the peer takes offers for `purpose`.
  [[nodiscard]] base::Result<void> OfferOrSend(const std::string& peer_id, const std::vector<std::string>& paths,
                                               std::string_view purpose);
  // Forgets every clipboard offer and tells each linked peer.
  void WithdrawClipOffers();
  // The peer asks for the batch offered under `seq`: sent under that Seq,
  // or refused. Blocks for the send.
  void ServeFetch(const LinkRef& l, uint32_t seq);
  size_t OfferCount() const;
  // The Seq of the last clipboard text this node sent (0: none yet).
  uint32_t LastClipSeq() const { return clip_seq_.load(); }
  // The peer's clipboard offer this computer holds (none: null). Setting one
  // makes it the pending offer and releases the previous offer's set.
  void SetClipOffer(std::shared_ptr<ClipOffer> offer);
  // Empties the slot only while it still holds `offer` (a replaced offer is
  // never cleared by a late caller); releases its set then.
  void ClearClipOffer(const std::shared_ptr<ClipOffer>& offer);
  // The peer `peer_id` withdrew its offer of `seq`: forgotten when it is the
  // pending one, and its virtual files taken off the clipboard.
  void DropClipOffer(const std::string& peer_id, uint32_t seq);
  std::shared_ptr<ClipOffer> ClipOfferNow() const;
  // Asks the clipboard task, from a task of its own, to put the offer's
  // virtual files on the clipboard (waiting at most Timing::clip_room).
  void PlaceVirtualClip(const std::shared_ptr<ClipOffer>& offer);
  // Fetches the offer's files and puts them on the clipboard when they have
  // arrived; returns once the fetch is asked. Fails without a live link to
  // the offering peer and for a total above kMaxClipFiles (both told here).
  [[nodiscard]] base::Result<void> FetchClipNow(const std::shared_ptr<ClipOffer>& offer);

  // ---- Paste interception (node_paste.cpp)
  // Whether to hold back this local key press: the paste chord while a
  // recent offer is pending. Starts the paste on a task of its own; never
  // waits. Runs under the Controller's lock for local keys.
  bool PasteKeyDown(const input::Key& key, bool ctrl, bool meta);
  // Whether to drop this key message from a controlling peer instead of
  // injecting it: its paste press, and the release of a press held back.
  bool PasteKey(const input::Key& key, bool down, bool ctrl, bool meta);
  // Fetches the offer for an intercepted paste, then pastes. Blocks.
  void PasteOffer(const std::shared_ptr<ClipOffer>& offer);
  // Injects the paste chord; a modifier the user still holds stays down.
  void PressPaste();
  // An intercepted paste is being fetched.
  bool Pasting() const;
  // Fetches the batch `l`'s peer offered under `seq` and moves each
  // top-level entry onto its destination (one per entry of TopsOf(list), in
  // order; an empty path: none), where the caller may have made
  // placeholders. On failure the placeholders this node made and that are
  // still empty go. `finish` runs once, on a task of its own, with the
  // staged top-level paths and the first error.
  void ReceiveInto(const LinkRef& l, uint32_t seq, const proto::FileList& list, std::vector<Placeholder> dests,
                   FetchReq::Done finish);

  // ---- File drags across the screen edges (node_drag.cpp)
  // Sends files dragged over the edge to the peer: a batch, or an offer
  // when they are large and the peer takes drag offers. One send per peer
  // and paths at a time: a repeat while one runs is dropped. Blocks for the
  // send; failures are debug lines.
  void SendDrag(const std::string& peer_id, const std::vector<std::string>& paths);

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
  proto::Info capsInfo();
  std::string offerPurposes();
  bool dragReceive();
  bool dragOnNow() const;
  void applyDrag();
  void watchDragReady(std::stop_token ctx);
  void printEvents(std::stop_token ctx);
  void keepAwake(std::stop_token ctx);
  void printBanner();
  void printConnected(const proto::Intro& peer, geom::Place place, bool undecided);
  std::string sideCmd(const std::string& peer_name, std::string_view side_word);
  bool canServe(std::string_view os);
  void wakeFor(const std::string& shown);
  void openTaskManager(const std::string& peer);

  // What the components reach back for (node_hosts.cpp).
  class Hosts;
  LinkHost& linkHost();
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
  base::Result<void> sendList(const LinkRef& l, const proto::FileList& list, uint32_t seq,
                              const std::vector<std::string>& sources);
  bool clipOn() const;
  void onOffer(Link& l, uint32_t seq, proto::FileList list);
  void onOfferEnd(Link& l, uint32_t seq);

  // File drags (node_drag.cpp). A drag batch has been staged whole.
  void dragArrived(FilePipe* pipe, uint32_t seq, const std::string& peer,
                   const std::vector<std::filesystem::path>& tops, const std::string& name);
  void dragHomeArrived(Link& l, const std::shared_ptr<DragState>& tag, const std::vector<std::filesystem::path>& tops,
                       const std::string& name);
  // Moves the staged files of a drag that was not dropped into Downloads.
  void dragFallback(const std::string& peer, const std::vector<std::filesystem::path>& tops, const std::string& name,
                    std::string_view reason);
  // A whole offer with purpose "drag" (the link's file task).
  void dragOfferArrived(Link& l, uint32_t seq, const proto::FileList& list);
  // The peer asks this computer to hand its drag back, or hands one back.
  void handleDragAsk(Link& l);
  void handleDragGive(Link& l, const std::string& value);
  void handBack(std::stop_token st, Link& l);
  // The paths of the local drag, looked for at the pointer for 500 ms.
  std::vector<std::string> probeDrag(std::stop_token st, core::DragProbe& probe);
  // A local drag of `paths` while the left button is held after a drag came
  // home; `fallback` (may be empty) runs when nothing was copied.
  void beginHomeDrag(const std::vector<std::string>& paths, std::function<void()> fallback);
  Dragger::DragPress incomingPress(const LinkRef& l, const std::shared_ptr<DragState>& tag);
  Dragger::DragPress homePress();
  // The link has ended: its drags end with it.
  void dragLinkEnded(Link& l);

  Options o_;
  std::string id_;
  int64_t started_ = 0;
  int port_ = 0;

  // The user's switches, read by links and loops.
  std::atomic<bool> allow_remote_{true};
  std::atomic<bool> clip_share_{true};
  std::atomic<bool> drag_on_{true};
  std::atomic<bool> keep_awake_{false};
  std::atomic<int64_t> last_inject_{0};  // noted by the injector
  std::atomic<int64_t> woke_at_{0};      // the last display wake a peer asked for
  std::atomic<bool> auto_hidden_{false};

  // File batches: the transfer rows (their own leaf lock), the staging
  // area, and the number of the last batch sent by this node.
  Transfers transfers_;
  std::unique_ptr<Staging> staging_;
  std::unique_ptr<Programs> programs_;  // uses staging_
  std::atomic<uint32_t> file_seq_{0};

  // Clipboard sharing: the task (null without a clipboard), the Seq of the
  // last text sent, this node's offers (their own leaf lock) and the peer's
  // clipboard offer held here.
  std::unique_ptr<ClipTask> clip_;
  std::atomic<uint32_t> clip_seq_{0};
  OfferTable offers_;
  mutable std::mutex clip_offer_mu_;       // a leaf
  std::shared_ptr<ClipOffer> clip_offer_;  // Guarded by clip_offer_mu_.
  // The paste state: taken after the Controller's lock, alone otherwise.
  // pasting_: an intercepted paste is being fetched; paste_swallow_: the
  // IDs of peer keys whose next release is dropped. Both guarded by pmu_.
  mutable std::mutex pmu_;
  bool pasting_ = false;
  std::set<uint32_t> paste_swallow_;
  // The platform gave an injector (the node wraps even a missing one).
  bool injects_ = false;
  base::TimePoint clipNow() const;
  // The user holds this modifier here, or a controlling peer holds it.
  bool modifierHeld(uint32_t usage);

  // The drags being sent, by peer id and paths.
  std::mutex drag_send_mu_;             // a leaf
  std::set<std::string> drag_sending_;  // Guarded by drag_send_mu_.

  std::unique_ptr<Hosts> hosts_;
  // Closed first when the node goes.
  const std::shared_ptr<NodeGate> gate_ = std::make_shared<NodeGate>(this);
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
