// What pairing and the accept path need of the node itself: its
// introduction, running a finished handshake as a link, its tasks, its title
// and the commands that fetch the program from it. The console and the web
// server are handed to pairing directly. The node implements it.
#pragma once

#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "app/settings/join_commands.h"
#include "geom/place.h"
#include "netx/conn.h"
#include "proto/records.h"

namespace app::pairing {

class PairingHost {
 public:
  virtual ~PairingHost() = default;
  // This node's introduction to a peer of that name (empty: not known yet).
  virtual proto::Intro Intro(const std::string& peer_name) = 0;
  // Runs a dialled link until it ends, on the caller's task.
  virtual void AfterDial(std::stop_token ctx, std::shared_ptr<netx::Conn> conn, const proto::Intro& welcome,
                         const std::string& address) = 0;
  // Runs an accepted link until it ends, on the caller's task.
  virtual void RunLink(std::stop_token ctx, std::shared_ptr<netx::Conn> conn, const proto::Intro& peer,
                       geom::Place place) = 0;
  // Starts `fn` on the node's task group; false when no task could start.
  virtual bool Spawn(std::string name, std::function<void(std::stop_token)> fn) = 0;
  // The pairing code changed: the title shows it.
  virtual void UpdateTitle() = 0;
  // The commands that fetch the program from this computer at `host`.
  virtual settings::JoinCommands JoinCommandsAt(std::string_view host) = 0;
};

}  // namespace app::pairing
