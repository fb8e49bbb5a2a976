// A link's file drags: a drag the peer carries in, this computer's own drag
// coming back home from the peer, and which drag each incoming batch or
// offer belongs to.
//
// Threads: StartIn, Input and Tag run on the link's reader task; With,
// TakeTag and the hand-back gate on any task of the node.
//
// Locks: mu_ comes before the Receiver's lock (a drop's press is applied
// through the Receiver under it) and takes no other. The input path takes
// it only while a drag is coming in: `incoming_` tells, and it changes only
// under mu_, so the reader, the only task that starts a drag, never misses
// its own.
// The whole lock order of the node is in docs/locks.md.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "proto/msg.h"

namespace app::link {

class LinkHost;

// A drag coming in from the peer, or this computer's own drag coming back
// home from it. Every field is guarded by the drags' lock.
struct DragState {
  bool held = false;      // the left button of the drag is still down
  bool pressed = false;   // the local drag has begun: its press was applied here
  bool returned = false;  // handed back to the peer before it was dropped here
  bool home = false;      // this computer's own drag, coming back with the peer's files
  base::TimePoint started{};
};

// The drag records, as LinkDrags::With lends them.
struct DragSlots {
  std::shared_ptr<DragState>& in;    // the drag coming in from the peer
  std::shared_ptr<DragState>& back;  // a drag coming back home from the peer
};

// How long a drag coming home waits for the peer's files to be tagged.
inline constexpr base::Duration kDragBackValid = std::chrono::seconds(15);

class LinkDrags {
 public:
  // `host` and `clock` must outlive the drags; `shown` is the peer's name
  // as shown, for the log.
  LinkDrags(LinkHost& host, base::Clock& clock, const std::string& shown) : host_(host), clock_(clock), shown_(shown) {}
  LinkDrags(const LinkDrags&) = delete;
  LinkDrags& operator=(const LinkDrags&) = delete;

  // Runs fn under the drag lock with the drag records. fn may apply input
  // through the Receiver but must not send or call the drag engine.
  template <class Fn>
  auto With(Fn&& fn) {
    std::lock_guard lock(mu_);
    // Runs after fn, before the unlock, whichever way fn returns.
    struct Note {
      LinkDrags& d;
      ~Note() { d.incoming_.store(d.in_ != nullptr, std::memory_order_release); }
    } note{*this};
    return fn(DragSlots{in_, back_});
  }
  // The drag record the reader attached to the batch or offer `seq` when its
  // list began to arrive; taken once (null: none).
  std::shared_ptr<DragState> TakeTag(uint32_t seq);
  // One hand-back of a drag at a time: true when this call may start one;
  // EndAsk lets the next one start.
  bool StartAsk() {
    bool idle = false;
    return asking_.compare_exchange_strong(idle, true);
  }
  void EndAsk() { asking_.store(false); }
  // The clock that dates the drags.
  base::Clock& Clock() const { return clock_; }

  // ---- Reader task
  // The peer's pointer came in carrying a drag.
  void StartIn();
  // An input message from the peer while a drag may be coming in: true
  // when it belongs to the drag and is not to be applied here. Takes the
  // lock only while a drag is coming in.
  bool Input(const proto::Msg& m) {
    if (!incoming_.load(std::memory_order_acquire)) return false;
    return inputLocked(m);
  }
  // Notes the current drag for `seq` at the first piece of its list.
  void Tag(uint32_t seq);

 private:
  bool inputLocked(const proto::Msg& m);
  // The drag to attach to an incoming batch header or offer. Under mu_.
  std::shared_ptr<DragState> current();

  LinkHost& host_;
  base::Clock& clock_;
  const std::string& shown_;

  std::mutex mu_;
  std::shared_ptr<DragState> in_;    // Guarded by mu_.
  std::shared_ptr<DragState> back_;  // Guarded by mu_.
  // The tags of the latest lists by Seq, oldest first (a few at most).
  std::vector<std::pair<uint32_t, std::shared_ptr<DragState>>> tags_;  // Guarded by mu_.
  // in_ is set; written under mu_.
  std::atomic<bool> incoming_{false};
  std::atomic<bool> asking_{false};
};

}  // namespace app::link
