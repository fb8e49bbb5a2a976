// The running node: the copy of the start-up options, the shared settings,
// the Controller, the TLS server settings, the table of live links and the
// smaller tables of the peer logic.
//
// app::Start builds it and starts every long-lived task on the node's task
// group (linked to the run's stop token); Node::Wait blocks until the run is
// cancelled, says goodbye to every peer and closes the links. The destructor
// stops and joins every task that is still running, so a Node never leaves a
// thread behind.
//
// Threads: every member may be called from any task unless it says otherwise.
// Lock order: mu_ (the node lock) before the Config lock, before the
// Controller lock, before a Receiver lock. mu_ is never held while a
// connection is written or while a settings change is saved, except where a
// member says so. Link::close never takes mu_.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "app/console.h"
#include "app/hotkey.h"
#include "app/accept_guard.h"
#include "app/activity.h"
#include "app/options.h"
#include "app/requests.h"
#include "base/clock.h"
#include "base/error.h"
#include "base/queue.h"
#include "base/task.h"
#include "config/config.h"
#include "core/controller.h"
#include "geom/place.h"
#include "i18n/i18n.h"
#include "netx/announce.h"
#include "netx/auth.h"
#include "netx/conn.h"
#include "netx/socket.h"
#include "netx/tls_config.h"
#include "proto/msg.h"
#include "proto/records.h"

namespace app {

class Link;
using LinkRef = std::shared_ptr<Link>;

// Most accepted connections in their first byte or handshake at one time;
// more are closed at once.
inline constexpr int kMaxIncoming = 64;

// Farewell reasons travel as Korean source text; the receiver translates them.
// The farewell every peer gets when this node stops.
inline constexpr std::string_view kByeQuit = i18n::Key("상대 PC에서 KestrelPass를 종료했습니다");
// The farewell to a link that a newer link to the same peer replaced (a
// marker: the receiver ends the link silently).
inline constexpr std::string_view kByeReplaced = "같은 컴퓨터와 새로 연결해 이 연결을 정리합니다";
// The farewell word of a user's disconnect.
inline constexpr std::string_view kByePause = "pause";

// Fills a missing id, port, pairing code and group of a settings record.
void EnsureIdentity(config::Config& c);

// A clipboard item received from a peer, for the clipboard task.
struct ClipItem {
  std::string peer;
  std::string text;
};

class Node {
 public:
  ~Node();
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  // Blocks until the run is cancelled, then queues the farewell on every
  // link, waits, closes every link and returns. Always succeeds.
  base::Result<void> Wait(std::stop_token ctx);

  // ---- What the window, the console and the entry read
  const std::string& ID() const { return id_; }
  // The TCP port the peer listener got.
  int Port() const { return port_; }
  int64_t Started() const { return started_; }
  core::Controller& Ctrl() { return *ctrl_; }
  const std::shared_ptr<config::Config>& Cfg() const { return cfg_; }
  const Options& Opts() const { return o_; }
  // The stop has completed (Node::Wait returned).
  bool Done() const { return done_.Closed(); }
  // The live links, in peer-id order.
  std::vector<LinkRef> Links();

  // ---- Settings operations
  // The user's keep-peers-awake choice.
  void SetKeepAwake(bool on);
  // Clipboard sharing on or off (stored, then told to every peer).
  void SetClipShare(bool on);
  // The user places a peer: saved as chosen by the user, applied to the
  // Controller and told to the peer. False when no remote of that name is
  // known (the place is saved all the same).
  bool SetPlace(const std::string& peer_name, geom::Place place);
  // The user blocks or unblocks entering a peer.
  void SetBlocked(const std::string& peer_name, bool on);

  // ======== Node internals: used by the node's own files and its tests.

  // ---- Identity and settings accessors (settings lock only)
  std::string name() const;
  std::string group() const;
  bool paused(const std::string& id) const;
  void setPaused(const std::string& id, bool on);
  bool autoConnect() const;
  // Moves the name-keyed settings of a saved peer that reports a new name.
  void migrateName(const std::string& id, const std::string& new_name);
  bool oneTime() const;
  bool installedRun() const;
  // Saves a linked peer, dropping other saved ids with the same name.
  void rememberPeer(const std::string& id, const std::string& name, const std::string& addr);
  // Settings `layout`[name], empty when none.
  std::string placeText(const std::string& peer_name) const;

  // ---- Link table (mu_)
  // Enters a link; `add` runs under mu_ only when it was entered. False: the
  // existing link of that peer wins (or the node is stopping) and the caller
  // closes the new one.
  bool registerLink(const LinkRef& l, const std::function<void()>& add);
  // Removes the link when it is still the entry for its peer; idempotent.
  void unregisterLink(const Link* l);
  LinkRef linkOf(const std::string& id);
  bool connected(const std::string& id);
  // A live link's peer listens at `addr` (with the settings port added).
  bool connectedAddr(const std::string& addr);
  // Queues `m` on every live link without waiting.
  void broadcast(const proto::Msg& m);
  bool peerActiveWithin(base::Duration d);
  // A redial task runs for the peer.
  bool redialing(const std::string& id);

  // ---- Introductions and sides
  proto::Intro intro(const std::string& peer_name);
  netx::Announce announce();
  // Reconciles this node's view of the peer's place with the peer's; any
  // change is saved. Returns the place and whether it changed.
  std::pair<geom::Place, bool> reconcileSide(const std::string& peer_name, const std::string& peer_id,
                                             const std::string& their_text, int64_t their_time);
  netx::Keys keys() const;
  // The group proof a dial offers: this node's group and its key.
  netx::Auth groupAuth() const;
  std::string code() const;

  // ---- Connection paths
  // One accepted connection: sniff, handshake, welcome, link. Returns when the
  // connection was refused or its link ended. `pending`, when given, is
  // lowered by one once the connection is refused or becomes a link.
  void handleIncoming(std::stop_token ctx, netx::Socket sock, std::atomic<int>* pending = nullptr);
  // Dials one address with the group proof and runs the link. Returns when
  // the dial failed or the link ended.
  void connectTo(std::stop_token ctx, const std::string& address, const std::string& name, bool askable);
  // The common end of every successful dial.
  void afterDial(std::stop_token ctx, std::shared_ptr<netx::Conn> conn, const proto::Intro& welcome,
                 const std::string& address);
  // One saved peer: starts connectTo on a task unless it is linked, paused,
  // this node, or automatic connection is off.
  void dialPeer(std::stop_token ctx, const std::string& id, const std::string& name, const std::string& address);
  // Queues the farewell on the link and closes the link once the peer has
  // taken it (the peer then ends the link), or after `limit` at the latest.
  // The link is not redialled from this side. Returns at once.
  void closeWithFarewell(const LinkRef& l, std::string_view reason, base::Duration limit);
  // Runs a link over a finished handshake until it ends, on the caller's task.
  void runLink(std::stop_token ctx, std::shared_ptr<netx::Conn> conn, const proto::Intro& peer, bool dialer,
               geom::Place place);
  // The reconnect loop of one peer; one per peer id at a time.
  void redial(std::stop_token ctx, const std::string& id, const std::string& name, const std::string& address,
              bool alone);
  void autoHide(const proto::Intro& peer);

  // ---- Accepting, dialling, discovery, requests and the code prompt
  // (accept*.cpp, dial*.cpp, discovery_loop.cpp, seen.cpp, peer_ops.cpp,
  // requests.cpp, prompt*.cpp). Tables under mu_; never dials, waits or
  // prints while holding it.
  // True while the address has too many recent wrong codes (any form of
  // the address: it is compared canonical).
  bool blocked(const std::string& address);
  // One wrong code from the address; `name` is shown, `scan` keeps it quiet.
  void recordFail(const std::string& address, const std::string& name, bool scan);
  // The two halves of recordFail: countFail counts at once (and decides on a
  // new code) and returns the rest (printing, saving the new code), which a
  // handshake runs after its confirm lock is released.
  std::function<void()> countFail(const std::string& address, const std::string& name, bool scan);
  // The pairing code a handshake compares with: empty while a renewal that
  // has been decided is not saved yet, so no confirmation made for the old
  // code passes in between.
  std::string codeNow() const;
  // Notices about a failed incoming handshake, at most once a minute per address.
  void handshakeFailed(const std::string& address, const std::optional<proto::Intro>& peer, const base::Error& err);
  bool noticeDue(const std::string& key);
  // The address with the settings port added when it has none.
  std::string settingsAddr(const std::string& address) const;
  void askCode(std::stop_token ctx, const std::string& address, const std::string& name);
  bool joinWithPass(std::stop_token ctx, const std::string& address, const std::string& pass);
  // Stores the group of a welcome got by code, request or pass.
  void adoptGroup(const proto::Intro& welcome);
  // The name of a seen peer at that host, else the host.
  std::string nameAt(const std::string& host);
  // One discovery sweep's answers: remembered, and dialled or announced.
  void discovered(std::stop_token ctx, const std::vector<netx::Found>& found);
  void remember(const netx::Found& f);
  // The peer as discovery last reported it, when at most kSeenTTL ago.
  std::optional<netx::Found> seen(const std::string& id);
  // (address, name) of a seen or saved peer; empty when neither.
  std::pair<std::string, std::string> addrOf(const std::string& id);
  // The console tap of a window-mode run.
  void tapLine(std::string_view line);
  base::Result<void> sendRequest(std::stop_token ctx, const std::string& key, const std::string& address,
                                 const std::string& name);
  // Asks the user about a connection request; blocks until the answer.
  bool approve(const netx::Request& r);
  // Opens the code prompt for an inviting computer; true when opened.
  bool invited(const netx::Request& r);
  void bringToFront();
  // Asks on the console; false when the console has no input.
  bool askConsole(const std::string& question, std::function<void(std::string)> answer);
  bool hasConsoleInput() const;
  // The clock of the per-address rules and request times.
  base::Clock& clock() const;

  // ---- Peer operations, requests and the prompt (window and console)
  [[nodiscard]] base::Result<void> ConnectPeer(std::stop_token ctx, const std::string& id);
  [[nodiscard]] base::Result<void> ConnectWithCode(std::stop_token ctx, const std::string& code, const std::string& id);
  void ConnectAddr(std::stop_token ctx, const std::string& address);
  void Disconnect(const std::string& id);
  [[nodiscard]] base::Result<void> SetName(const std::string& name);
  std::string NewCode();
  void CancelRequest(const std::string& key);
  bool AnswerRequest(const std::string& id, bool allow);
  // True: the peer cannot show a prompt; ask this user for the peer's code.
  [[nodiscard]] base::Result<bool> InvitePeer(std::stop_token ctx, const std::string& id);
  // A code (normalised, may be empty: dismiss) or a request for the prompt.
  [[nodiscard]] base::Result<void> SubmitPrompt(std::stop_token ctx, const std::string& code, bool request);
  std::optional<CodePrompt> Prompt();
  std::vector<InRequestView> InRequests();
  std::vector<OutRequestView> OutRequests();
  // Peer id -> when it was last invited.
  std::map<std::string, base::TimePoint> Invites();
  std::vector<Activity> ActivitySince(int64_t seq) const;

  // Starts `fn` on the node's task group; a failed start is a debug line.
  void spawn(std::string name, std::function<void(std::stop_token)> fn);

  // ---- Notices
  proto::Info capsInfo();
  proto::Info shutdownInfo() const;
  void adoptShutdownPeers(const Link* from, bool on, int64_t t);
  void displayTick();
  // One tick of the keep-awake loop.
  void awakeTick();
  // One event of the Controller.
  void handleEvent(const core::Event& ev);
  void printConnected(const std::string& name, const std::string& os_name, const geom::Desktop& desk, bool accepts,
                      geom::Place place, bool undecided);
  void updateTitle();

  // ---- Services of clipboard, drag and file transfer (the least the node needs)
  void clipLoop(std::stop_token ctx);
  void receiveClip(const std::string& peer_name, std::string text);
  void flushClipFiles(const std::string& id);
  void serveFetch(const LinkRef& l, uint32_t seq);
  std::string offerPurposes();
  bool pasteKey(const input::Key& key, bool down, bool ctrl, bool gui);
  bool pasteKeyDown(const input::Key& key, bool ctrl, bool meta);
  void cleanTransfers();
  void applyDrag();
  bool dragReceive();
  bool dragOnNow() const;
  void watchDragReady(std::stop_token ctx);
  // The event printer and the keep-awake loop.
  void printEvents(std::stop_token ctx);
  void keepAwake(std::stop_token ctx);
  void buttonWatch(std::stop_token ctx);
  void sendDrag(const std::string& id, const std::vector<std::string>& paths);

  // ---- Services of the web interface, pairing, install and update
  void startWeb(std::stop_token ctx);
  void serveHTTP(netx::Socket sock, bool peer_routes);
  std::vector<std::string> passesFor(const std::string& ip);
  void usePass(const std::string& pass);
  void maybeInstallAfterJoin();
  void fetchPeerBinary(const LinkRef& l);
  void updateLoop(std::stop_token ctx);

  // ---- Later work: tasks of the start order that return at once for now
  void discoveryLoop(std::stop_token ctx);
  void savedPeersLoop(std::stop_token ctx);
  void pollMonitors(std::stop_token ctx);
  void defaultAutoStart();
  void printBanner();
  void startConsole(std::stop_token ctx);
  void runHooks(std::stop_token ctx);
  void watchHooks(std::stop_token ctx);
  void watchTrust(std::stop_token ctx);
  void join(std::stop_token ctx, const std::string& address);
  void applyHotkey();

  // ---- Console, status texts, hotkey and the input capture
  // (console*.cpp, health*.cpp, hotkey.cpp, monitors.cpp)
  void printStatus();
  // The name to place for a typed name, or a message to print instead:
  // {name, ""} or {"", message}.
  std::pair<std::string, std::string> resolveName(std::string_view typed);
  std::string webBase(std::string_view host);
  // The one-line commands for another computer, each empty when not served.
  JoinCommands joinCommands(std::string_view host);
  bool cursorKeyOn() const;
  // The pairing code as the user types it (empty on a one-time run).
  std::string Code() const;
  std::vector<std::string> layoutPicture();
  std::string sideCmd(const std::string& peer_name, std::string_view side_word);
  // The stored hotkey choice with invalid parts replaced by "ctrl" / "F12".
  std::pair<std::string, std::string> hotkeyNames() const;
  std::string modLabel(std::string_view mod) const;
  std::vector<uiChoice> modChoices() const;
  std::string hotkeyText() const;
  [[nodiscard]] base::Result<void> SetHotkey(const std::string& mod, const std::string& key);
  // The text of the last capture failure, empty while the capture runs.
  std::string hookErr2() const;
  // The loopback UI's address, empty while its server does not run.
  std::string uiURL() const;
  void setUIURL(std::string url);
  // The port of the small web server, 0 while none is open.
  int webPort() const { return web_port_.load(); }
  // This computer can hand out the program for the OS word.
  bool canServe(std::string_view os);
  // The console (reads the node's input when Options::Stdin is set).
  Console console{*this};

  // ---- Fields read by links
  std::atomic<bool> allowRemote{true};
  std::atomic<bool> clipShare{true};
  std::atomic<bool> dragOn{true};
  std::atomic<bool> keepAwakeOn{false};
  std::atomic<bool> displayOff{false};
  std::atomic<int64_t> wokeAt{0};
  std::atomic<bool> joinPassTried{false};
  std::atomic<bool> installAfter{false};
  std::atomic<bool> autoHidden{false};
  std::atomic<bool> remoteOff{false};
  std::atomic<uint32_t> clipSeq{0};
  std::atomic<uint32_t> fileSeq{0};
  std::atomic<int64_t> lastInject{0};
  std::atomic<int64_t> hooksStalled{0};

  base::Queue<bool> monitorPoke{1};
  base::Queue<ClipItem> clipCh{4};
  base::Queue<std::string> clipFlush{8};
  base::Queue<base::Error> hookErr{1};
  base::Queue<bool> restartHooks{1};

 private:
  friend base::Result<std::unique_ptr<Node>> Start(std::stop_token ctx, Options o);
  Node(std::stop_token ctx, Options o);
  // The Start steps after the node record is made.
  base::Result<void> start();
  void acceptLoop(std::stop_token stop, netx::Listener listener);
  void startTasks();

  std::stop_token ctx_;
  Options o_;
  std::shared_ptr<config::Config> cfg_;
  std::string id_;
  int64_t started_ = 0;
  std::unique_ptr<core::Controller> ctrl_;
  netx::TLSConfig tls_;
  int port_ = 0;
  std::atomic<int> web_port_{0};
  std::atomic<int> incoming_{0};  // accepted connections not yet refused or linked
  std::string token_;
  mutable std::mutex status_mu_;  // a leaf
  std::string hook_err2_;         // Guarded by status_mu_.
  std::string ui_url_;            // Guarded by status_mu_.

  mutable std::mutex mu_;                  // the node lock
  std::map<std::string, LinkRef> links_;   // Guarded by mu_. Peer id -> live link.
  std::map<std::string, bool> dialing_;    // Guarded by mu_. Addresses being dialled.
  std::map<std::string, bool> redialing_;  // Guarded by mu_. Peers with a redial task.
  bool stopping_ = false;                  // Guarded by mu_. Node::Wait has said goodbye.
  FailTable fails_;                        // Guarded by mu_. Wrong codes per address and in all.
  int renewing_ = 0;                       // Guarded by mu_. Code renewals decided and not saved yet.
  NoticeTable notice_at_;                  // Guarded by mu_. Need-code and version notices.
  std::map<std::string, bool> noticed_;    // Guarded by mu_. Peers of another group announced.
  std::map<std::string, bool> asked_;      // Guarded by mu_. Hosts whose code question is open or skipped.
  bool asking_ = false;                    // Guarded by mu_. A code question or prompt is open.
  std::optional<CodePrompt> prompt_;       // Guarded by mu_.
  std::map<std::string, SeenPeer> found_;  // Guarded by mu_. Peer id -> last discovery report.
  std::map<std::string, std::shared_ptr<OutRequest>> out_reqs_;  // Guarded by mu_.
  std::map<std::string, std::shared_ptr<InRequest>> in_reqs_;    // Guarded by mu_.
  std::map<std::string, base::TimePoint> denied_at_;  // Guarded by mu_. IP -> last refusal here.
  std::map<std::string, base::TimePoint> invites_;    // Guarded by mu_. Peer id -> invited.
  std::map<std::string, base::TimePoint> invite_at_;  // Guarded by mu_. IP -> its invitation opened the prompt.
  std::optional<base::TimePoint> shown_at_;           // Guarded by mu_. Window last brought to the front.
  // The activity log (its own lock, a leaf); shared with the console tap,
  // which may still run on the printing thread while the node goes away.
  std::shared_ptr<ActivityLog> acts_ = std::make_shared<ActivityLog>();

  base::Queue<bool> done_{0};  // closed when the stop is complete
  // The tasks of registered links (writer, pinger, watcher, file task, the
  // farewell to a replaced link). Not tied to the run: a link entered just
  // before the stop still needs its writer to say goodbye. Each ends with its
  // link; the destructor closes every link and joins them.
  base::TaskGroup link_tasks_;
  // Every other task, tied to the run. Last member: stopped and joined first,
  // while everything it touches lives.
  base::TaskGroup tasks_;
};

// Builds and starts the node. An error means nothing was started that
// outlives the call.
[[nodiscard]] base::Result<std::unique_ptr<Node>> Start(std::stop_token ctx, Options o);
// Start, then Wait.
[[nodiscard]] base::Result<void> Run(std::stop_token ctx, Options o);

// The cancellable sleep of every loop: false when `ctx` fired first.
bool sleepCtx(std::stop_token ctx, base::Duration d);
// Adds the port (24850 when 0) to an address without one; IPv6 hosts in brackets.
std::string withPort(std::string_view address, int port);
// A dial error as the user reads it: time-outs and refusals explained.
std::string shortErr(const base::Error& err);
// The smaller of two ids, byte-wise.
const std::string& minID(const std::string& a, const std::string& b);
// "macOS", "Windows", "Linux", else the word itself.
std::string osKorean(std::string_view os);
// The round-trip text for the user.
std::string latencyText(base::Duration d);
// A duration as Go writes it ("3s", "250ms", "1.5s").
std::string durationText(base::Duration d);
// Reads the first byte of an accepted connection within `limit`, leaving it
// in place for whoever reads next; true when it starts a TLS record (0x16).
[[nodiscard]] base::Result<bool> sniff(netx::Socket& sock, base::Duration limit, std::stop_token stop);
// Unix nanoseconds now.
int64_t unixNow();

}  // namespace app
