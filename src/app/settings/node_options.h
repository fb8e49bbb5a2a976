// Everything the program entry hands to the node: versions, ports, modes,
// the run's wiring, and the platform's capture, injector and desktop (every
// other platform operation is the desktop's).
//
// Copied once into the Node by app::Start; the node then only reads it (the
// injector is wrapped at start to note the time of the last injection).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/queue.h"
#include "config/config.h"
#include "core/drag_probe.h"
#include "desktop/clipboard.h"
#include "desktop/desktop.h"
#include "desktop/dragger.h"
#include "geom/desktop.h"
#include "geom/monitor_move.h"
#include "geom/segment.h"
#include "input/capture.h"
#include "input/handler.h"
#include "input/injector.h"
#include "netx/auth.h"
#include "update/release.h"

namespace app::settings {

using namespace std::chrono_literals;

// The clipboard and the drag engine moved to the desktop package; these
// names keep the node's code compiling until it reads the desktop itself.
using ClipText = desktop::ClipText;
using Clipboard = desktop::Clipboard;
using Dragger = desktop::Dragger;

// Timing of the node's links and loops. The defaults are the product's;
// tests shorten them so nothing sleeps through seconds.
struct Timing {
  base::Duration ping_every = 1s;         // a link's ping interval and stale-check tick
  base::Duration stale_after = 3s;        // no frame for this long: control and held keys are given back
  base::Duration read_deadline = 8s;      // no frame for this long: the link ends
  base::Duration bye_wait = 100ms;        // stop: pause between the farewells and the close
  base::Duration bye_flush = 1s;          // stop: longest extra wait for the peers to take their farewell
  base::Duration redial_for = 30s;        // a lost link is redialled this long
  base::Duration redial_first = 300ms;    // first wait of the node whose id sorts first (or a lone redial)
  base::Duration redial_second = 2s;      // first wait of the other node
  base::Duration redial_max = 4s;         // longest wait between two redials
  base::Duration replaced_remove = 1s;    // a remote replaced by the peer is removed this late
  base::Duration wake_every = 1s;         // least time between two display wakes for peers
  base::Duration awake_tick = 30s;        // the keep-awake loop's interval
  base::Duration peer_active = 120s;      // a peer's activity notice keeps this computer awake this long
  base::Duration user_active = 60s;       // local input this recent makes this computer's user active
  base::Duration monitor_poll = 2s;       // the monitor poller's interval
  base::Duration monitor_poke = 300ms;    // the poller's wait after a poke (a rearrangement settles)
  base::Duration sniff = 10s;             // first byte of an accepted connection
  base::Duration discover_for = 1200ms;   // one discovery sweep
  base::Duration discover_every = 4s;     // pause between two sweeps
  base::Duration saved_first = 2s;        // the saved-peers loop's first wait
  base::Duration saved_every = 6s;        // pause between two saved-peer rounds
  base::Duration pause_close = 150ms;     // a disconnect or rename closes the link this late
  base::Duration invite_limit = 8s;       // the whole dial of an invitation
  base::Duration off_flush = 2s;          // power-off: longest wait for the notices to leave
  base::Duration off_poll = 20ms;         // power-off: how often the output queues are looked at
  base::Duration off_settle = 300ms;      // power-off: extra wait once every queue is empty
  base::Duration ending_pause = 200ms;    // system end without a power-off: pause after the note
  base::Duration file_stall = 30s;        // a file send with a full window gets no new ack this long: it gives up
  base::Duration file_done_extra = 120s;  // the wait for a file batch's verdict, beyond total / 10 MiB/s
  // -install: the wait after the first link before installing, and the
  // wait after an install before the run ends.
  base::Duration install_after = 1s;
  base::Duration install_quit = 300ms;

  // A code scan's dial gives up sooner than others: a computer on the
  // network answers a code within a second or two, and a reply that points
  // at an address where nothing answers must not hold a dial for long.
  base::Duration scan_connect = 3s;
  base::Duration scan_handshake = 6s;

  // The small web server: one exchange, a program file included, and the
  // pause before the pairing page answers a wrong code.
  base::Duration web_deadline = 120s;
  base::Duration web_bad_code = 1s;

  // Clipboard sharing and fetches of offered files.
  base::Duration clip_poll = 300ms;    // the clipboard task looks at the change number this often
  base::Duration fetch_timeout = 15s;  // a fetch whose batch has not begun by then fails
  // A clipboard offer this old (or younger) is still pasted by interception;
  // fetched files are handed to the clipboard task this long before the
  // chord is pressed again; requests wait this long for room in the
  // clipboard task's queue.
  base::Duration offer_keep = 1h;
  base::Duration paste_settle = 300ms;
  base::Duration clip_room = 2s;
};

struct Options {
  std::shared_ptr<config::Config> Config;
  std::string Version;
  std::string Build;
  std::string OS;  // "linux", "windows", "darwin"; empty becomes "unknown"
  std::string Arch;
  std::string OSName;
  // The platform's capture: the node runs it with the Controller as the
  // handler, and gives it the grabs, warps, hotkey and crossing edges.
  std::shared_ptr<input::Capture> Capture;
  // The desktop of this run: every platform operation beside capturing and
  // injecting input. Null: a desktop that offers nothing (app::Start makes
  // one). Only the node reads it: it hands each component the groups of
  // operations (desktop/operations.h) that component uses.
  std::shared_ptr<desktop::Desktop> Desk;
  std::shared_ptr<input::Injector> Injector;
  int DiscoveryPort = 24851;  // 0 or less: no discovery
  int WebPort = 0;            // 0 means 80; below 0: off
  std::string ListenHost;     // empty: every address
  // The peer port of this run in place of the settings' port (0 picks a free
  // one); empty: the settings' port.
  std::optional<int> ListenPort;
  std::string FilesDir;
  std::string TransferDir;
  std::string SelfPath;
  bool OneTime = false;
  std::string Join;
  std::string JoinPass;
  bool InstallAfterJoin = false;
  int Stdin = -1;  // console input descriptor; below 0: none
  // Run wiring, not platform operations: the run's own window and its end.
  // Empty when the run has no window (or cannot be ended from the page).
  std::function<void()> Quit;
  bool GUI = false;
  bool Updates = false;
  std::vector<std::string> UpdateArgs;
  // Where releases come from; an empty address means the build's own
  // (update::BuiltIn()).
  update::Source UpdateSource;
  std::function<void()> ShowWindow;
  std::function<void()> HideWindow;
  // Receives the listener's address once it is bound; not owned.
  base::Queue<std::string>* Ready = nullptr;

  // Timing of links and loops, and of the secured handshake.
  settings::Timing Timing;
  netx::Timing NetTiming;
  // The clock of the per-address rules (wrong codes, notices, refusals,
  // invitations, seen peers); null means the real one. Not owned.
  base::Clock* Clock = nullptr;
};

}  // namespace app::settings
