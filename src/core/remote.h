// A linked computer as the Controller sees it: one per registered peer link.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "core/key_mapper.h"
#include "core/sink.h"
#include "geom/desktop.h"
#include "geom/place.h"
#include "geom/side.h"

namespace core {

class Controller;

// What the node hands to Controller::AddRemote.
struct RemoteOptions {
  std::string id{};    // the peer's node id
  std::string name{};  // the peer's computer name
  geom::Side side{};
  geom::Align align = geom::AlignCenter;
  geom::Desktop desk{};  // the peer's monitors from its Intro, in its own space
  bool accept_input = false;
  bool auto_side = false;  // the place was chosen automatically, not by a user
  bool blocked = false;    // the user blocked entering this peer
  bool drag = false;       // the peer takes drags in
  bool drag_out = false;   // drags may come out of the peer toward home
  KeyMapper map_key{};     // applied to every key sent to the peer; may be empty
  std::shared_ptr<Sink> sink{};
  // Closes the peer's link; may be empty. Run on a task of its own, at most
  // once per Remote, never under the Controller lock.
  std::function<void()> kill{};
};

// One row of Controller::Status.
struct RemoteInfo {
  std::string id{};
  std::string name{};
  geom::Side side{};
  geom::Align align = geom::AlignCenter;
  geom::Desktop desk{};  // the remote's monitors
  int monitors = 0;
  bool active = false;
  bool accept_input = false;
  bool auto_side = false;
  bool blocked = false;
  int part = 0;
  int parts = 0;
};

// Made by Controller::AddRemote and held by the node's link, which passes it
// back to the Controller's operations. Everything but the ID, the name and the
// peer's input time belongs to the Controller and is guarded by its lock.
class Remote {
 public:
  Remote(const Remote&) = delete;
  Remote& operator=(const Remote&) = delete;

  const std::string& ID() const { return id_; }
  const std::string& Name() const { return name_; }

  // Notes the Unix nanoseconds at which the peer last sent input to this
  // computer; 0 clears it (after the peer's TLeave). Called by the link reader
  // without the Controller lock.
  void PeerInput(std::int64_t unix_nano) { peer_in_.store(unix_nano, std::memory_order_relaxed); }
  std::int64_t PeerIn() const { return peer_in_.load(std::memory_order_relaxed); }

 private:
  friend class Controller;
  explicit Remote(RemoteOptions options);

  // The peer sent input less than `hold` before `now_unix`.
  bool PeerBusy(std::int64_t now_unix, base::Duration hold) const;
  // Whether the fraction f of a shared side falls in this remote's part.
  bool InPart(double f) const;
  // A fraction of this computer's side as a fraction of the peer's side.
  double FromLocal(double f) const;
  // A fraction of the peer's side as a fraction of this computer's side.
  double ToLocal(double f) const;
  geom::Place Place() const { return geom::Place{side_, align_}; }

  const std::string id_;
  const std::string name_;
  std::atomic<std::int64_t> peer_in_{0};

  // All below: guarded by the owning Controller's mu_.
  geom::Side side_;
  geom::Align align_ = geom::AlignCenter;
  geom::Desktop desk_;       // non-empty rects only
  geom::Desktop use_;        // the peer's monitors that take part
  geom::Desktop local_use_;  // this computer's monitors that take part toward this peer
  bool accept_ = false;
  bool auto_ = false;
  bool blocked_ = false;
  bool drag_ = false;
  bool drag_out_ = false;
  bool asleep_ = false;
  std::optional<base::TimePoint> wake_at_;
  KeyMapper map_key_;
  std::shared_ptr<Sink> sink_;
  std::function<void()> kill_;
  bool killed_ = false;  // the kill function was started
  bool gone_ = false;
  int part_ = 0;
  int parts_ = 0;
};

// -1, 0, 1 as a < b, a == b, a > b, comparing the names in lower case
// (Unicode's simple mapping) code point by code point, which orders them as
// their lower-case UTF-8 bytes would. A byte that is not valid UTF-8 counts
// as U+FFFD.
int CompareFolded(std::string_view a, std::string_view b);

// Orders remotes that share a place: names in lower case (Unicode's simple
// mapping), compared as UTF-8 bytes; equal names by ID, byte by byte.
bool NameLess(const Remote& a, const Remote& b);

}  // namespace core
