// What this node tells a peer about itself: the introduction at the start
// of every link (who it is, its monitors, what it accepts and offers, the
// place it keeps for that peer), and the capabilities it tells again when
// they change.
//
// Owns nothing that changes. Threads: every member may be called from any
// task. No lock of its own: it takes the Config lock alone, and the sharing
// components' leaf locks one after the other (see docs/locks.md).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "app/clip/clip_sharing.h"
#include "app/drag/file_drags.h"
#include "app/settings/node_options.h"
#include "app/settings/node_settings.h"
#include "desktop/operations.h"
#include "proto/records.h"

namespace app::intro {

class SelfIntro {
 public:
  // What the introduction reads; every reference outlives the component.
  struct Parts {
    const settings::Options& o;  // the version and the system
    // This computer's monitors, whether they can be moved for a peer, and
    // whether the system lets this program take input from peers.
    desktop::MonitorSource& screens;
    desktop::MonitorArranger& mover;
    desktop::InputPermission& permission;
    // This node's id, peer port and start time; the port is known once the
    // listener is open, before any peer is introduced.
    const std::string& id;
    const int& port;
    const int64_t& started;
    // Whether other computers may control this one (the user's switch).
    const std::atomic<bool>& allow_remote;
    settings::NodeSettings& settings;
    clip::ClipSharing& clip;
    drag::FileDrags& drags;
  };
  explicit SelfIntro(Parts p) : p_(p) {}

  // This node's introduction to a peer of that name (empty: not known yet).
  proto::Intro Intro(const std::string& peer_name);
  // What this node can do with drags and offers now.
  proto::Info Caps();

 private:
  // The purposes of file offers this node takes ("drag", "clip").
  std::string offerPurposes();

  const Parts p_;
};

}  // namespace app::intro
