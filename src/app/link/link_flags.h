// What has happened to a link, as flags any task may set and read.
//
// Threads: any task. Locks: none; each flag is an atomic of its own.
// The whole lock order of the node is in docs/locks.md.
#pragma once

#include <atomic>
#include <cstdint>

namespace app::link {

class LinkFlags {
 public:
  explicit LinkFlags(bool peer_clip) : peer_clip_(peer_clip) {}

  // The link is up: its tasks run and its first notices are queued.
  bool Up() const { return up_.load(); }
  // Replaced by a newer link to the same peer (on either side).
  void MarkReplaced() { replaced_.store(true); }
  bool Replaced() const { return replaced_.load(); }
  // The peer replaced this link itself: its remote goes a little later.
  bool PeerReplaced() const { return peer_replaced_.load(); }
  // Ended by a user's disconnect, on either side.
  void MarkPaused() { paused_.store(true); }
  bool Paused() const { return paused_.load(); }
  // A farewell was said: the link is not redialled.
  void MarkBye() { bye_.store(true); }
  bool SaidBye() const { return bye_.load(); }
  // The peer said goodbye (not a pause, not a replacement): its run ended.
  bool PeerSaidBye() const { return peer_bye_.load(); }
  // The peer's farewell gave its reason, which was shown: that line is all
  // the user hears of the end.
  bool ReasonShown() const { return reason_shown_.load(); }
  // The writer has written a batch holding the farewell.
  void MarkFarewellWritten() { farewell_written_.store(true); }
  bool FarewellWritten() const { return farewell_written_.load(); }
  // Unix nanoseconds of the peer's last activity notice; 0 when none.
  int64_t PeerActive() const { return peer_active_.load(); }
  void NotePeerActive(int64_t at) { peer_active_.store(at); }
  // Whether the peer shares its clipboard; Swap returns the previous value.
  bool PeerClip() const { return peer_clip_.load(); }
  bool SwapPeerClip(bool on) { return peer_clip_.exchange(on); }

 protected:
  std::atomic<bool> up_{false};
  std::atomic<bool> replaced_{false};
  std::atomic<bool> peer_replaced_{false};
  std::atomic<bool> paused_{false};
  std::atomic<bool> bye_{false};
  std::atomic<bool> peer_bye_{false};
  std::atomic<bool> reason_shown_{false};
  std::atomic<bool> farewell_written_{false};
  std::atomic<int64_t> peer_active_{0};
  std::atomic<bool> peer_clip_;
};

}  // namespace app::link
