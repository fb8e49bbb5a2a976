// What the node prints about itself and shows in the console's title: the
// start-up banner, the status report, the layout picture, the block that
// greets a new link, and the title naming the linked computers.
//
// Owns nothing that changes. Threads: every member may be called from any
// task; each call prints whole lines, and the title is set by the desktop,
// which serialises it. No lock of its own: it takes the Controller's lock,
// the link table's lock and the Config lock one after the other, never
// nested, and calls the desktop with none held (see docs/locks.md).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/clip/clip_sharing.h"
#include "app/health/capture_health.h"
#include "app/health/hotkey_setting.h"
#include "app/link/link_table.h"
#include "app/settings/join_commands.h"
#include "app/settings/node_options.h"
#include "app/settings/node_settings.h"
#include "core/controller.h"
#include "desktop/operations.h"
#include "geom/place.h"
#include "proto/records.h"

namespace app::status {

class StatusLines {
 public:
  // What the lines read; every reference outlives the component.
  struct Parts {
    const settings::Options& o;  // the version and the system's name
    // This computer's monitors, whether it has a clipboard, whether its user
    // refused remote input, and the console's title.
    desktop::MonitorSource& screens;
    desktop::ClipboardAccess& clipboard;
    desktop::InputPermission& permission;
    desktop::ConsoleTitle& title;
    settings::NodeSettings& settings;
    core::Controller& ctrl;
    link::LinkTable& links;
    health::CaptureHealth& health;
    health::HotkeySetting& hotkey;
    clip::ClipSharing& clip;
    // The commands that install and join from the computer at a host.
    std::function<settings::JoinCommands(std::string_view host)> join_commands_at;
  };
  explicit StatusLines(Parts p) : p_(std::move(p)) {}

  // The block printed once at start: name, address, monitors, code, the
  // switches and how to join other computers. The log gets it without the
  // code.
  void PrintBanner();
  // The answer to the status command.
  void PrintStatus();
  // This computer's monitors with the linked computers around them; empty
  // when there is nothing to draw.
  std::vector<std::string> LayoutPicture();
  // The block printed when a link to `peer` starts, placed at `place`
  // (`undecided`: the place is a guess until the user pushes); then the
  // title.
  void PrintConnected(const proto::Intro& peer, geom::Place place, bool undecided);
  // Names the linked computers, or the code to type, in the console's title
  // when the desktop has one.
  void UpdateTitle();

 private:
  const Parts p_;
};

}  // namespace app::status
