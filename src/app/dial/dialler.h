// Outgoing links: dials with the group proof, the one-use pass of the command
// line, the reconnect loop of a lost link, LAN discovery with the computers
// it reported, and the rounds over the saved peers.
//
// Threads: any task. The dialler lock is a leaf: nothing is dialled,
// printed or asked of another part while it is held.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "app/dial/dial_host.h"
#include "app/dial/seen_peers.h"
#include "app/link/link_table.h"
#include "app/settings/node_options.h"
#include "app/settings/node_settings.h"
#include "netx/discovery.h"

namespace app {

class Dialler {
 public:
  Dialler(const Options& o, NodeSettings& settings, LinkTable& links, DialHost& host, std::string own_id,
          int64_t started)
      : o_(o),
        settings_(settings),
        links_(links),
        host_(host),
        id_(std::move(own_id)),
        started_(started),
        seen_(o.Clock) {}

  // Dials one address with the group proof and runs the link. Returns when
  // the dial failed or the link ended. `askable`: the user asked for it, so
  // failures are printed and a missing code is asked for.
  void ConnectTo(std::stop_token ctx, const std::string& address, const std::string& name, bool askable);
  // A typed address (the console, the command line): the command line's pass
  // first, then a dial the user asked for.
  void Join(std::stop_token ctx, const std::string& address);
  // Dials with a one-use pass; true when it linked.
  bool JoinWithPass(std::stop_token ctx, const std::string& address, const std::string& pass);
  // One saved peer: starts ConnectTo on a task unless it is linked, paused,
  // this node, or automatic connection is off.
  void DialPeer(const std::string& id, const std::string& name, const std::string& address);
  // The reconnect loop of one peer; one per peer id at a time.
  void Redial(std::stop_token ctx, const std::string& id, const std::string& name, const std::string& address,
              bool alone);
  // A redial task runs for the peer.
  bool Redialing(const std::string& id);
  // The command line's pass was used up (it is tried once).
  bool JoinPassTried() const { return join_pass_tried_.load(); }

  // Discovery sweeps until `ctx` fires.
  void DiscoveryLoop(std::stop_token ctx);
  // One sweep's answers: remembered, and dialled or announced.
  void Discovered(const std::vector<netx::Found>& found);
  // Rounds over the saved peers until `ctx` fires.
  void SavedPeersLoop(std::stop_token ctx);

  // The computers discovery reported.
  SeenPeers& Seen() { return seen_; }
  // (address, name) of a seen or saved peer; empty when neither.
  std::pair<std::string, std::string> AddrOf(const std::string& id);

 private:
  const Options& o_;
  NodeSettings& settings_;
  LinkTable& links_;
  DialHost& host_;
  const std::string id_;
  const int64_t started_;
  SeenPeers seen_;
  std::atomic<bool> join_pass_tried_{false};

  std::mutex mu_;                          // the dialler lock, a leaf
  std::map<std::string, bool> dialing_;    // Guarded by mu_. Addresses being dialled.
  std::map<std::string, bool> redialing_;  // Guarded by mu_. Peers with a redial task.
  std::map<std::string, bool> noticed_;    // Guarded by mu_. Peers of another group announced.
};

}  // namespace app
