// The node's view of its settings file: typed accessors over the shared
// config::Config, and the few rules that read and write it in one step (a
// peer's new name, the side two linked nodes agree on, the power-off-together
// choice).
//
// Threads: any task. Every call takes only the Config lock, and never while
// the caller holds another lock of the node: a save writes the file.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "config/config.h"
#include "geom/place.h"
#include "netx/auth.h"
#include "proto/records.h"

namespace app::settings {

class NodeSettings {
 public:
  // `one_time`: this run keeps no pairing code and forgets its peers.
  NodeSettings(std::shared_ptr<config::Config> cfg, std::string own_id, bool one_time)
      : cfg_(std::move(cfg)), id_(std::move(own_id)), one_time_(one_time) {}

  const std::shared_ptr<config::Config>& Config() const { return cfg_; }
  bool OneTime() const { return one_time_; }

  std::string Name() const;
  std::string Group() const;
  int Port() const;
  bool Paused(const std::string& id) const;
  // The peer is among the saved peers.
  bool Saved(const std::string& id) const;
  void SetPaused(const std::string& id, bool on);
  bool AutoConnect() const;
  bool CursorKeyOn() const;
  // The pairing code as stored (empty on a one-time run), and as the user
  // types it.
  std::string Code() const;
  std::string TypedCode() const;
  // Stores a new random pairing code and returns it.
  std::string NewCode();
  // The credentials an accepted handshake checks against.
  netx::Keys Keys() const;
  // The group proof a dial offers, in the current group.
  netx::Auth GroupAuth() const;
  // The group proof for a dial of one peer: in the group it announces when
  // this computer belongs to it, else in the group the peer was saved with,
  // else in the current group. Either hint may be empty.
  netx::Auth GroupAuthFor(const std::string& peer_id, const std::string& announced_group) const;
  // This computer belongs to the group: its current one, or an earlier one
  // kept for the peers saved with it.
  bool KnowsGroup(const std::string& group) const;
  // The key of an earlier group kept for its saved peers; empty for the
  // current group and for groups this computer does not belong to.
  std::string KeptGroupKey(const std::string& group) const;
  // Stores the group of a welcome got by code, request or pass. The group
  // it replaces is kept, with its key, for the peers saved under it: a
  // second pairing never drops the first.
  void AdoptGroup(const proto::Intro& welcome);
  // This run took another computer's group: the computers of that group
  // it meets next are new to it, not newcomers to the group.
  bool JoinedGroup() const { return joined_group_.load(); }
  // The address with the settings port added when it has none.
  std::string SettingsAddr(const std::string& address) const;

  // Moves the name-keyed settings of a saved peer that reports a new name.
  void MigrateName(const std::string& id, const std::string& new_name);
  // Saves a linked peer, dropping other saved ids with the same name.
  // `group`: the group the link was made in (empty, or one this computer
  // does not belong to: the current group).
  void RememberPeer(const std::string& id, const std::string& name, const std::string& addr,
                    const std::string& group = "");
  // Settings `layout`[name], empty when none.
  std::string PlaceText(const std::string& peer_name) const;
  // Reconciles this node's view of the peer's place with the peer's; any
  // change is saved. Returns the place and whether it changed.
  std::pair<geom::Place, bool> ReconcileSide(const std::string& peer_name, const std::string& peer_id,
                                             const std::string& their_text, int64_t their_time);

  // The power-off-together choice as links carry it.
  proto::Info ShutdownInfo() const;
  // Takes a peer's newer choice. True when it was newer (and is now stored);
  // `changed` tells whether the on/off value itself changed.
  bool AdoptShutdownPeers(bool on, int64_t t, bool* changed);

 private:
  std::shared_ptr<config::Config> cfg_;
  const std::string id_;
  const bool one_time_;
  std::atomic<bool> joined_group_{false};
};

// Reports a save that failed; the change stays in memory either way. A
// failure is said on the console once per run (each later change meets the
// same one: a folder that cannot be written); its repeats go to the debug
// log. Any thread.
void ReportSave(const base::Result<void>& r);

// Whether `err` is the first save failure of its text in this run, noting
// it; the caller says the first on the console. Any thread.
bool FirstSaveFailure(const base::Error& err);

}  // namespace app::settings
