// Outgoing links: dials with the group proof, the one-use pass of the command
// line, the reconnect loop of a lost link, LAN discovery with the computers
// it reported, and the rounds over the saved peers.
//
// Threads: any task. The dialler lock is a leaf: nothing is dialled,
// printed or asked of another part while it is held.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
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
#include "base/clock.h"
#include "netx/discovery.h"

namespace app::dial {

using namespace std::chrono_literals;

// Dials that discovery starts run on at most this many workers, one per
// address at a time, and at most kMaxQueuedDials wait for one: forged
// replies must not turn into as many connections and threads.
inline constexpr int kDialWorkers = 4;
inline constexpr size_t kMaxQueuedDials = 64;
// A discovered address whose group proof failed is not dialled again by
// discovery for this long; one that could not be reached for kDialRetry.
inline constexpr base::Duration kProofRetry = 60s;
inline constexpr base::Duration kDialRetry = 10s;
// A saved peer that does not answer is dialled by the saved-peers rounds for
// the redial window (Timing::redial_for) after its first failed dial, then
// once every kSavedRetry: a computer that is gone is not dialled for ever,
// and one that comes back dials this node itself. One whose address now
// answers for another group is not dialled again by the rounds until
// discovery reports it or a link with it ends.
inline constexpr base::Duration kSavedRetry = 5min;
// Most hints about computers of another group within kHintWindow, all ids
// together.
inline constexpr int kMaxHints = 3;
inline constexpr base::Duration kHintWindow = 60s;

// How one dial ended.
enum class DialEnd {
  kSkipped,      // not dialled (already dialling, or a code question is open)
  kLinked,       // linked; the link has ended, or runs on a task of its own
  kProofFailed,  // the peer does not know this group, or failed its proof
  kFailed,       // any other failure
};

// What follows the end of a link: a lost link is redialled; one that ended
// with a farewell, a pause, a replacement or the node's stop is not.
enum class AfterEnd { kNoRedial, kRedial };

class Dialler {
 public:
  Dialler(const settings::Options& o, settings::NodeSettings& settings, link::LinkTable& links, DialHost& host,
          std::string own_id, int64_t started)
      : o_(o),
        settings_(settings),
        links_(links),
        host_(host),
        id_(std::move(own_id)),
        started_(started),
        seen_(o.Clock) {}

  // The code questions, which pairing (made after the dialler) asks. Set
  // once by the node's wiring before any task starts; read-only afterwards.
  // Without one, no code is asked for.
  void SetCodeAsker(CodeAsker& asker) { asker_ = &asker; }

  // Dials one address with the group proof and runs the link. Returns when
  // the dial failed or the link ended. `askable`: the user asked for it, so
  // failures are printed and a missing code is asked for.
  // `peer_id` and `group`, when known, choose the group whose proof is
  // offered (see NodeSettings::GroupAuthFor).
  DialEnd ConnectTo(std::stop_token ctx, const std::string& address, const std::string& name, bool askable,
                    const std::string& peer_id = "", const std::string& group = "");
  // A typed address (the console, the command line): the command line's pass
  // first, then a dial the user asked for.
  void Join(std::stop_token ctx, const std::string& address);
  // Dials with a one-use pass; true when it linked.
  bool JoinWithPass(std::stop_token ctx, const std::string& address, const std::string& pass);
  // One saved peer: starts ConnectTo on a task unless it is linked, paused,
  // this node, or automatic connection is off.
  void DialPeer(const std::string& id, const std::string& name, const std::string& address);
  // The reconnect loop of one peer; one per peer id at a time. Its waits
  // run on the node's clock.
  void Redial(std::stop_token ctx, const std::string& id, const std::string& name, const std::string& address,
              bool alone);
  // A link with the peer ended. kRedial (it was lost): the reconnect loop
  // starts on a task of its own, and the peer counts as redialled before
  // this returns. Either way the end is counted (LinkEnds), so whoever waits
  // for the decision can tell "no redial" from "not decided yet".
  void LinkEnded(const std::string& id, const std::string& name, const std::string& address, AfterEnd then);
  // A redial task runs for the peer.
  bool Redialing(const std::string& id);
  // Link ends decided so far (see LinkEnded).
  uint64_t LinkEnds();
  // The command line's pass was used up (it is tried once).
  bool JoinPassTried() const { return join_pass_tried_.load(); }

  // Discovery sweeps until `ctx` fires.
  void DiscoveryLoop(std::stop_token ctx);
  // One sweep's answers: remembered, and dialled or announced.
  void Discovered(const std::vector<netx::Found>& found);
  // Rounds over the saved peers until `ctx` fires; the waits between them
  // run on the node's clock.
  void SavedPeersLoop(std::stop_token ctx);
  // Rounds of SavedPeersLoop finished so far (each has started its dials).
  uint64_t SavedRounds();

  // The computers discovery reported.
  SeenPeers& Seen() { return seen_; }
  // The last discovery dial of the address failed and none has linked since.
  bool DialFailing(const std::string& address);
  // Whether the saved-peers rounds dial this saved peer now (see kSavedRetry).
  bool SavedDue(const std::string& id);
  // Discovered dials waiting for a worker, dial workers running, and
  // addresses waiting before discovery dials them again.
  size_t QueuedDials();
  int DialWorkers();
  // Dials of single peers (DialPeer, the saved-peers rounds) started on a
  // task and not yet returned; a dial that linked returns when its link
  // ends.
  int PeerDials();
  size_t AddressesOnHold();
  // (address, name) of a seen or saved peer; empty when neither.
  std::pair<std::string, std::string> AddrOf(const std::string& id);

 private:
  // A dial that discovery asked for.
  struct DialJob {
    std::string address;
    std::string name;
    bool askable = false;
    std::string id;     // the peer's id
    std::string group;  // the group it announced
  };
  // Queues a discovered dial for the workers (dropped when its address is
  // being dialled, waits, or the queue is full); starts a worker when one is
  // free.
  void queueDial(DialJob job);
  // One worker: dials queued jobs until none is left.
  void dialWorker(std::stop_token ctx);
  // Who dials: a caller whose task runs the link once the dial succeeded
  // (and returns when the link ends), or a discovery worker, whose link
  // runs on a task of its own so that the worker goes on with the next job,
  // and whose failure lines share the budget of the other-group hints (the
  // addresses come from unauthenticated replies).
  enum class Dialer { kCaller, kDiscovery };
  DialEnd connect(std::stop_token ctx, const std::string& address, const std::string& name, bool askable, Dialer by,
                  const std::string& peer_id = "", const std::string& group = "");
  // The id of a peer seen or saved at that address; empty when none.
  std::string idAt(const std::string& address);
  // A hint about a computer of another group may be shown now (and is noted).
  bool hintDue();
  // One saved peer's dial for the saved-peers rounds, on a task of its own;
  // how it ended decides when the rounds dial it again.
  void dialSaved(const std::string& id, const std::string& name, const std::string& address);
  void noteSavedEnd(const std::string& id, DialEnd end);
  // Starts `fn` on a task, counted in PeerDials until it returns.
  void spawnPeerDial(std::function<void(std::stop_token)> fn);
  // Marks the peer as redialled; false when it already was.
  bool markRedialing(const std::string& id);
  void unmarkRedialing(const std::string& id);
  // The waits and dials of Redial, for a peer already marked.
  void redialRounds(std::stop_token ctx, const std::string& id, const std::string& name, const std::string& address,
                    bool alone);
  base::Clock& clock() const { return o_.Clock ? *o_.Clock : base::RealClock(); }

  const settings::Options& o_;
  settings::NodeSettings& settings_;
  link::LinkTable& links_;
  DialHost& host_;
  CodeAsker* asker_ = nullptr;
  const std::string id_;
  const int64_t started_;
  SeenPeers seen_;
  std::atomic<bool> join_pass_tried_{false};

  std::mutex mu_;                                // the dialler lock, a leaf
  std::map<std::string, bool> dialing_;          // Guarded by mu_. Addresses being dialled.
  std::map<std::string, bool> redialing_;        // Guarded by mu_. Peers with a redial task.
  std::map<std::string, bool> noticed_;          // Guarded by mu_. Peers of another group announced.
  std::vector<base::TimePoint> hints_;           // Guarded by mu_. When recent hints were shown.
  std::map<std::string, DialJob> queued_;        // Guarded by mu_. Address -> discovered dial waiting for a worker.
  std::deque<std::string> queue_order_;          // Guarded by mu_. Addresses of queued_, oldest first.
  std::map<std::string, bool> busy_;             // Guarded by mu_. Addresses a worker dials now.
  std::map<std::string, base::TimePoint> hold_;  // Guarded by mu_. Address -> not dialled by discovery before.
  int workers_ = 0;                              // Guarded by mu_.
  int peer_dials_ = 0;                           // Guarded by mu_.
  uint64_t link_ends_ = 0;                       // Guarded by mu_.
  uint64_t saved_rounds_ = 0;                    // Guarded by mu_.
  std::map<std::string, bool> failing_;          // Guarded by mu_. Addresses whose last discovery dial failed.
  // A saved peer whose dials fail: since when, and when the rounds dial it next.
  struct SavedFail {
    base::TimePoint since{};
    base::TimePoint next{};
  };
  std::map<std::string, SavedFail> saved_fail_;  // Guarded by mu_. Saved peer id -> its failing dials.
};

}  // namespace app::dial
