// The table of live links, one per peer id, with the rule for two links to
// one peer, and the tasks of the links it holds.
//
// Threads: any task. The table lock is taken before the Controller lock (the
// `add` of Register runs under it) and never while a connection is written:
// Send never waits, and farewells are written on tasks of their own.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/link/link.h"
#include "base/clock.h"
#include "base/task.h"
#include "geom/desktop.h"
#include "proto/held_bytes.h"

namespace app::link {

// How a link ended, kept for its peer until the peer is linked again: the
// page shows the computer in its place meanwhile, greyed, and as what it is
// (gone for good when it quit, coming back when its link was handed over).
enum class EndKind {
  kLost,        // the connection broke, or the user disconnected it
  kQuit,        // the peer said goodbye: its run ended
  kHandedOver,  // the peer handed the link over to a link yet to come
};
// How long a peer that handed its link over to a link yet to come is
// waited for: meanwhile it is shown as being connected, in its place, and
// its next link carries on the connection without a new introduction.
inline constexpr base::Duration kHandOverFor = std::chrono::seconds(30);

struct EndedLink {
  EndKind kind = EndKind::kLost;
  std::string id, name, os, os_name, ip, version;
  int64_t started = 0;   // Unix nanoseconds when the peer's ended run started
  geom::Desktop desk;    // the peer's monitors as last known
  base::TimePoint at{};  // when the link ended, on the node's clock
};

class LinkTable {
 public:
  explicit LinkTable(std::string own_id) : id_(std::move(own_id)) {}
  LinkTable(const LinkTable&) = delete;
  LinkTable& operator=(const LinkTable&) = delete;

  // What Register found of the peer's other links.
  struct Entry {
    // The peer's other link: the one the new link replaced, or the one it
    // lost to; null when there was none (or the table is closed).
    LinkRef other;
    // How the peer's previous link ended, when it had ended already (the
    // peer may replace it before the new link is entered here).
    std::optional<EndedLink> ended;
    // The table is closed: the farewell its stop gave every link, which a
    // link refused now is owed too (empty when the stop said none).
    std::string stop_farewell;
  };
  // Enters a link; `add` runs under the table lock only when it was entered.
  // False: the existing link of that peer wins (or the table is closed) and
  // the caller closes the new one. A link that loses to the new one gets its
  // farewell on a task of the table and is closed.
  bool Register(const LinkRef& l, const std::function<void()>& add, Entry* entry = nullptr);
  // Removes the link when it is still the entry for its peer; idempotent.
  // `ended`, when given, is how the link ended, kept in the same step unless
  // the peer is linked again already (its next link drops it): a link of
  // the peer entered right after finds either this one or how it ended,
  // never neither.
  void Unregister(const Link* l, std::optional<EndedLink> ended = std::nullopt);

  LinkRef Find(const std::string& id);
  bool Has(const std::string& id);
  // A live link's peer listens at `addr` (an address with its port).
  bool HasListen(const std::string& addr);
  // The live link whose peer listens at `addr`; null when none.
  LinkRef AtListen(const std::string& addr);
  // The live links, in peer-id order.
  std::vector<LinkRef> All();
  size_t Count();
  // Queues `m` on every live link, except `except` when given, without waiting.
  void Broadcast(const proto::Msg& m, const Link* except = nullptr);
  // A peer said it was in use within `d`.
  bool PeerActiveWithin(base::Duration d);

  // The ends kept, one per peer that is not linked now.
  std::vector<EndedLink> Ended();
  // The peer's run that started at `started` said goodbye, and the peer has
  // not been linked since.
  bool Quit(const std::string& id, int64_t started);

  // Queues the farewell on the link and closes the link once the peer has
  // taken it (the peer then ends the link), or `limit` after the farewell
  // was written at the latest; never before it was written.
  // The link is not redialled from this side. Returns at once.
  void CloseWithFarewell(const LinkRef& l, std::string_view reason, base::Duration limit);

  // Closes the table to new links and queues `reason` (when not empty) on
  // every live link; returns the links that took it.
  std::vector<LinkRef> Stop(std::string_view reason = {});
  void CloseAll();
  // The tasks of the links (writer, pinger, watcher, farewells). Not tied to
  // the run: a link entered just before the stop still needs its writer to
  // say goodbye.
  base::TaskGroup& Tasks() { return tasks_; }
  // The bound on what the peers' unfinished chunked messages hold on every
  // link together (kMaxHeldInAll); each link takes from it.
  proto::HeldBytes& Held() { return held_; }

 private:
  void noteEndedLocked(EndedLink e);  // mu_ held; see Unregister

  const std::string id_;
  std::mutex mu_;                           // the table lock
  std::map<std::string, LinkRef> links_;    // Guarded by mu_. Peer id -> live link.
  bool stopping_ = false;                   // Guarded by mu_.
  std::string stop_reason_;                 // Guarded by mu_. The farewell of the stop.
  std::map<std::string, EndedLink> ended_;  // Guarded by mu_. Peer id -> how its last link ended.
  // Atomic, no lock; before tasks_, so it outlives the link tasks joined there.
  proto::HeldBytes held_{kMaxHeldInAll};
  base::TaskGroup tasks_;
};

}  // namespace app::link
