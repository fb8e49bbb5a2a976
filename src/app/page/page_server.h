// The page's server: the page, its translations, the JSON API and the
// uploads, served on the loopback interface at a port the system picks, and
// the state document the page polls.
//
// Owns: the UI token (fixed at creation), the HTTP server, the page address,
// the launch code, the page's upload batches and the time a page last read
// the state. It reads the other components it was built with and changes
// the node's switches through the narrow PageActions it was handed.
//
// Threads: StartUI is called once, by the program entry; every other member
// may be called from any task (the server's own tasks call ServeAPI and
// State). Lock order: mu_ is a leaf, held only for the address, the port and
// the launch code. A request takes the locks of the components it reads one
// after the other (settings, Controller, links, pairing, discovery), never
// nested here and never while mu_ is held; the upload batches' lock is a
// leaf of its own.
// The whole lock order of the node is in docs/locks.md.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "app/arrange/arranger.h"
#include "app/dial/dialler.h"
#include "app/files/staging.h"
#include "app/files/transfers.h"
#include "app/health/capture_health.h"
#include "app/health/hotkey_setting.h"
#include "app/installer/installer.h"
#include "app/link/link_table.h"
#include "app/page/activity.h"
#include "app/page/upload_batches.h"
#include "app/pairing/pairing.h"
#include "app/power/power_off.h"
#include "app/settings/node_options.h"
#include "app/settings/node_settings.h"
#include "app/updates/updater.h"
#include "app/webport/web_server.h"
#include "base/error.h"
#include "base/task.h"
#include "core/controller.h"
#include "desktop/operations.h"
#include "geom/desktop.h"
#include "geom/place.h"

namespace app::page {

class PageExchange;
class PageHttp;

// The page's monitor list of a desktop: every monitor of positive size, in
// order, the primary one marked.
nlohmann::ordered_json MonitorsOf(const geom::Desktop& desk);
// A new UI token: 16 lower-case hexadecimal characters from 8 random bytes.
std::string NewUIToken();

// The user's switches and the file sends that the page changes or starts
// through the node. The node's wiring implements it; every method may be
// called from any task and none is called with a lock of the page held.
class PageActions {
 public:
  virtual ~PageActions() = default;
  // The user places a peer: saved, applied and told to the peer; false when
  // no remote of that name is known.
  virtual bool SetPlace(const std::string& peer_name, geom::Place place) = 0;
  // The user blocks or unblocks entering a peer.
  virtual void SetBlocked(const std::string& peer_name, bool on) = 0;
  virtual bool ClipShareOn() = 0;
  // Stored, then told to every peer.
  virtual void SetClipShare(bool on) = 0;
  // Dragging files across the edges is on (and this computer can drag).
  virtual bool DragOn() = 0;
  // Stored, applied and told to every peer.
  virtual void SetDragFiles(bool on) = 0;
  virtual bool KeepAwakeOn() = 0;
  virtual void SetKeepAwake(bool on) = 0;
  // Sends the files and folders at `paths` to the linked peer as one batch
  // for `purpose`; blocks until the peer's verdict. Errors are translated
  // texts for the user.
  [[nodiscard]] virtual base::Result<void> SendFiles(const std::string& peer_id, const std::vector<std::string>& paths,
                                                     std::string_view purpose) = 0;
};

class PageServer {
 public:
  // What the page reads and asks; every reference outlives the server.
  struct Parts {
    const settings::Options& o;
    // What the page shows of the desktop and asks it to do: the monitors
    // and their arrangement, whether there is a clipboard and a drag engine,
    // the input permission and the user's browser.
    desktop::MonitorSource& screens;
    desktop::MonitorArranger& mover;
    desktop::ClipboardAccess& clipboard;
    desktop::DragAccess& drag;
    desktop::InputPermission& permission;
    desktop::UrlOpener& browser;
    const std::string& id;  // this node's id
    const int& peer_port;   // the TCP port of the peer listener
    settings::NodeSettings& settings;
    link::LinkTable& links;
    dial::Dialler& dial;
    pairing::Pairing& pair;
    core::Controller& ctrl;
    health::CaptureHealth& health;
    health::HotkeySetting& hotkey;
    webport::WebServer& web;
    updates::Updater& updates;
    installer::Installer& installer;
    power::PowerTogether& power;
    arrange::Arranger& arrange;
    const files::Transfers& transfers;
    const files::Staging& staging;
    const ActivityLog& activity;
    // Whether other computers may control this one (the user's switch).
    const std::atomic<bool>& allow_remote;
    PageActions& actions;
    base::TaskGroup& tasks;  // the node's: the server's tasks and follow-ups
  };
  explicit PageServer(Parts p) : p_(p) {}
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  // Serves the page, its translations and the JSON API on the loopback
  // interface at a port the system picks, until `ctx` ends; returns the page
  // address, which carries the UI token. Started once per run.
  [[nodiscard]] base::Result<std::string> StartUI(std::stop_token ctx);
  // The page address of the running UI server ("" before StartUI).
  std::string PageAddress() const;
  // An address for the window to open instead of the page address: it
  // holds a one-use launch code in place of the token, so a command line
  // that shows it gives nothing away once the window has opened it. Each
  // call replaces the previous code. "" before StartUI.
  std::string LaunchAddress();
  // The state document the page polls, built afresh from the live node,
  // with the activity entries newer than `since`. Never fails.
  nlohmann::ordered_json State(int64_t since);
  // A page read the state a moment ago, so a window may be showing it.
  bool PageOpen() const;
  // The display name of a peer id: linked, seen, or saved; "" when unknown.
  std::string PeerName(const std::string& id);
  // This run is a one-time copy (it keeps no layout and has no code).
  bool OneTime() const;

  // The one operation of every /api/ route; `ctx` is the run's.
  struct ApiReply {
    int status = 200;
    std::string type;  // the Content-Type
    std::string body;
    // Runs after the reply has been written (a delayed quit or restart).
    std::function<void()> after;
  };
  ApiReply ServeAPI(std::stop_token ctx, std::string_view method, std::string_view path, std::string_view content_type,
                    std::string_view token, std::string_view query_since, const std::string& body);
  // The UI token compared in constant time.
  bool UITokenMatches(std::string_view token) const;

  // The page's upload batches of this run and the staging area they go to
  // (upload.cpp).
  UploadBatches& Uploads() { return uploads_; }
  const files::Staging& Stage() const { return p_.staging; }

 private:
  // The routes of /api/ after the token and the body are accepted.
  ApiReply route(std::stop_token ctx, const std::string& path, const nlohmann::json& req);
  ApiReply settingsRoute(const nlohmann::json& req);
  // Checks the batch and the peer, then sends the batch in the background
  // and removes its folder when the send has ended (upload.cpp).
  [[nodiscard]] base::Result<void> sendDropped(const std::string& peer_id, const std::string& batch);
  bool spawn(std::string name, std::function<void(std::stop_token)> fn);
  // One request of the page's server at `port`: the Host check, then the
  // routes; `ctx` is the run's.
  void serveUI(std::stop_token ctx, int port, PageExchange& x);
  void serveLaunch(PageExchange& x, std::string_view code, const std::vector<std::string>& secure);
  // A fixed file the browser may keep: 304 without a body when the request
  // names its tag, else the file.
  void serveKept(PageExchange& x, std::string_view type, std::string_view data, const std::string& tag);
  void serveUpload(PageExchange& x, const std::vector<std::string>& secure);

  const Parts p_;
  const std::string ui_token_ = NewUIToken();
  std::atomic<int64_t> state_read_{0};  // when a page last read the state (clock time, ns)
  UploadBatches uploads_;               // Its own lock, a leaf.

  // The monitors each saved computer had when it was last linked, so that
  // it keeps its drawing while it is offline.
  void RememberDesk(const std::string& id, const geom::Desktop& desk);
  std::optional<geom::Desktop> LastDesk(const std::string& id);
  // Drops the monitors of computers no longer saved (and of one-time guests).
  void ForgetDesksBut(const std::map<std::string, config::Peer>& saved);

  std::mutex desk_mu_;                              // a leaf
  std::map<std::string, geom::Desktop> last_desk_;  // Guarded by desk_mu_. Peer id -> its monitors.
  mutable std::mutex mu_;                           // a leaf
  std::shared_ptr<PageHttp> srv_;                   // Guarded by mu_. The HTTP server.
  std::string page_addr_;                           // Guarded by mu_.
  int ui_port_ = 0;                                 // Guarded by mu_.
  std::string launch_code_;                         // Guarded by mu_. Empty: none waiting.
};

}  // namespace app::page
