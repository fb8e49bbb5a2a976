// What pairing and the accept path need of the node. The node implements it.
#pragma once

#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "app/settings/join_commands.h"
#include "geom/place.h"
#include "netx/conn.h"
#include "netx/socket.h"
#include "proto/records.h"

namespace app {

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
  // Asks on the console; false when the console has no input.
  virtual bool AskConsole(const std::string& question, std::function<void(std::string)> answer) = 0;
  virtual bool HasConsoleInput() = 0;
  // The pairing code changed: the title shows it.
  virtual void UpdateTitle() = 0;
  // The commands that fetch the program from this computer at `host`.
  virtual JoinCommands JoinCommandsAt(std::string_view host) = 0;
  // A connection whose first byte is not TLS: a browser or a script. Serves
  // one request and closes it, on the caller's task.
  virtual void ServeHTTP(std::stop_token stop, netx::Socket sock) = 0;
  // The one-use passes the pairing page issued to that address, and the
  // handshake's use of one.
  virtual std::vector<std::string> PassesFor(const std::string& ip) = 0;
  virtual void UsePass(const std::string& pass) = 0;
};

}  // namespace app
